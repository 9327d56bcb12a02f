/*
 * Puts a status icon in the system tray and turns its clicks and menu choices into events for the
 * rest of the program. Icon clicks are posted to the target as window messages, while menu choices
 * call the command callback directly. The icon object is created on the first add and kept until
 * destruction; removing it only hides it. A timer compares the tray host's presence with the last
 * known state and shows a wanted icon again once a host appears.
 */
#include "hub/app/tray_icon.h"

#include "platform/quendra.h"
#include "platform/window_message.h"
#include "platform/ylvero.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {
// How often the presence of a tray host is checked (the analogue of the
// shell's "TaskbarCreated" broadcast).
constexpr int kTrayHostCheckMs = 2000;
}  // namespace

QIcon programIcon(const char* file)
{
    return QIcon(QString::fromStdString(quendra::getAppDir() + "/icons/" + file));
}

TrayIcon::TrayIcon(QObject* target, std::function<void(int)> onCommand)
    : target_(target), onCommand_(std::move(onCommand)), menu_(std::make_unique<QMenu>())
{
    menu_->setTitle("QUORVANE");
    struct Item { int id; const char* text; const char* icon; };
    const Item items[] = {{kMenuAbout, "关于(&A)", "134.png"},
                          {kMenuSettings, "设置", "136.png"},
                          {kMenuDisconnect, "断开连接", nullptr},
                          {0, nullptr, nullptr},
                          {kMenuQuit, "退出(&X)", "135.png"}};
    for (const Item& item : items) {
        if (!item.text) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(QString::fromUtf8(item.text));
        if (item.icon)
            action->setIcon(programIcon(item.icon));
        const int id = item.id;
        // The id is captured by value because the item table is gone by the time an action fires.
        QObject::connect(action, &QAction::triggered, this, [this, id] { onCommand_(id); });
    }
    QObject::connect(menu_.get(), &QMenu::aboutToShow, this, [this] { setMenuLanguage(menu_.get()); });
    hostWatch_ = new QTimer(this);
    QObject::connect(hostWatch_, &QTimer::timeout, this, [this] { onTrayHostCheck(); });
    hostWatch_->start(kTrayHostCheckMs);
}

TrayIcon::~TrayIcon() { remove(); }

void TrayIcon::add(const std::string& tip)
{
    wanted_ = true;
    // Remembering the state here lets the timer finish the job: if no host runs now, the first
    // check that finds one sees the change and shows the icon.
    hostWasAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>(programIcon("128.png"));
        icon_->setContextMenu(menu_.get());
        QObject::connect(icon_.get(), &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // Any reason other than a double click or a context request, a middle
                             // click included, is reported as a left press.
                             int mouse = reason == QSystemTrayIcon::DoubleClick ? kTrayLeftDoubleClick
                                         : reason == QSystemTrayIcon::Context   ? kTrayRightDown
                                                                                 : kTrayLeftDown;
                             postWindowMessage(target_, UM_TRAY_NOTIFY, kTrayIconId, mouse);
                         });
    }
    icon_->setToolTip(QString::fromStdString(tip).left(127));
    if (hostWasAvailable_)
        icon_->show();
}

void TrayIcon::remove()
{
    // Cleared so that the periodic check does not bring the hidden icon back.
    wanted_ = false;
    if (icon_)
        icon_->hide();
}

bool TrayIcon::isShown() const { return icon_ && icon_->isVisible(); }

void TrayIcon::popupMenu(const QPoint& where) { menu_->popup(where); }

void TrayIcon::onTrayHostCheck()
{
    bool available = QSystemTrayIcon::isSystemTrayAvailable();
    // Acts only on the change from absent to present: checks that see no, yes, yes re-add the icon
    // once, at the second. The hide comes first because showing an icon already marked visible
    // does nothing.
    if (wanted_ && icon_ && available && !hostWasAvailable_) {
        // A tray host (re)appeared: add the icon again.
        icon_->hide();
        icon_->show();
    }
    hostWasAvailable_ = available;
}
