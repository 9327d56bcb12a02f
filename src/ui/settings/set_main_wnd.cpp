/*
 * Shows the server's name, address, connect code and client state, and passes the user's changes
 * to the host and the profile. Everything is read once on construction; after that a timer polls
 * the client state, while the address list and the code are renewed when serverStateChanged() is
 * called. A new name goes to the host at once, but a new bind address is only stored and needs a
 * restart. The page registers itself in a file-wide pointer, through which instance() finds it.
 */
#include "ui/settings/set_main_wnd.h"

#include "hub/app/profile.h"
#include "platform/logger.h"
#include "platform/quendra.h"
#include "ui/qr_static.h"
#include "ui/settings_host.h"
#include "ui/welcome_model.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

// The most recently constructed page. As a QPointer it also turns null by itself when the page is
// destroyed.
QPointer<SetMainWnd> g_page;

const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);

// Works on a copy of the label's own palette, so its other colours stay as they are.
void setTextColour(QLabel* label, const QColor& colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

QString dotted(uint32_t address)
{
    return QString::fromStdString(quendra::ip2string(address));
}

}  // namespace

SetMainWnd* SetMainWnd::instance()
{
    return g_page.data();
}

SetMainWnd::SetMainWnd(SettingsHost& host, const SettingsConfig& config, QWidget* parent)
    : SetPage(kSetMainWndTemplateId, config.uiScale, parent), host_(host), config_(config)
{
    g_page = this;
    buildControls();
    finishControls();

    // Values, read once.
    product_->setText(QString::fromStdString(config_.productName));
    name_->setText(QString::fromStdString(host_.serverName()));
    refreshAddressList();
    showConnectCode();
    refreshClientStatus();
    std::string server = quendra::getCurrentUserRegString(kClassroomClientPath, "ServIP");
    // The default address is only displayed. setText() does not emit textEdited, so nothing is
    // stored until the user types.
    classroomServer_->setText(QString::fromStdString(server.empty() ? kDefaultClassroomServer : server));

    // Stores on the user's action only.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& t) { onNameEdited(t); });
    name_->installEventFilter(this);
    connect(computerName_, &QPushButton::clicked, this, [this] { putComputerName(); });
    connect(address_, &QComboBox::activated, this, [this](int i) { onAddressChosen(i); });
    connect(disconnect_, &QPushButton::clicked, this, [this] { onDisconnect(); });
    connect(helpLink_, &QLabel::linkActivated, this, [this] { openConnectionHelp(); });
    connect(classroomServer_, &QLineEdit::textEdited, this, [](const QString& t) {
        if (!quendra::setCurrentUserRegString(kClassroomClientPath, "ServIP", t.toStdString()))
            logout("settings: the classroom server address could not be stored");
    });

    // A child of the page, so it is destroyed with it and cannot fire into a deleted page.
    statusTimer_ = new QTimer(this);
    connect(statusTimer_, &QTimer::timeout, this, [this] { refreshClientStatus(); });
    statusTimer_->start(kSetMainStatusTimerMs);
}

SetMainWnd::~SetMainWnd()
{
    // Clears the registration only if it is still this page's own: when a newer page has
    // registered meanwhile, instance() must keep returning that one.
    if (g_page == this)
        g_page = nullptr;
}

void SetMainWnd::buildControls()
{
    auto at = [this](QWidget* w, int x, int y, int width, int height) {
        w->setGeometry(scaled(x), scaled(y), scaled(width), scaled(height));
    };
    // Returns the label, so that those needed later can be kept and given a control id.
    auto label = [this, &at](const char* text, int x, int y, int width, int height) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        at(l, x, y, width, height);
        return l;
    };
    // The group boxes first: the controls lie above them.
    at(new QGroupBox(QStringLiteral("连接设置"), this), 0, 0, 480, 172);
    at(new QGroupBox(QStringLiteral("扫描二维码连接"), this), 0, 184, 480, 240);

    label("设备名称：", 12, 28, 84, 24);
    name_ = new QLineEdit(this);
    setControlId(name_, kSetMainName);
    at(name_, 100, 28, 240, 24);
    computerName_ = new QPushButton(QStringLiteral("机器名"), this);
    setControlId(computerName_, kSetMainComputerName);
    at(computerName_, 350, 28, 110, 24);

    label("绑定IP：", 12, 62, 84, 24);
    address_ = new QComboBox(this);
    setControlId(address_, kSetMainAddress);
    at(address_, 100, 62, 240, 24);

    label("连接状态：", 12, 96, 84, 24);
    state_ = new QLabel(this);
    setControlId(state_, kSetMainState);
    at(state_, 100, 96, 240, 24);
    disconnect_ = new QPushButton(QStringLiteral("断开连接"), this);
    setControlId(disconnect_, kSetMainDisconnect);
    at(disconnect_, 350, 96, 110, 24);

    label("集控服务器：", 12, 130, 84, 24);
    classroomServer_ = new QLineEdit(this);
    setControlId(classroomServer_, kSetMainClassroomServer);
    at(classroomServer_, 100, 130, 240, 24);

    qr_ = new CQRStatic(this);
    setControlId(qr_, kSetMainQr);
    at(qr_, 16, 210, 190, 190);
    product_ = new QLabel(this);
    setControlId(product_, kSetMainProduct);
    at(product_, 224, 220, 240, 24);
    instruction_ = label("用客户端扫描左侧二维码，进行连接", 224, 256, 240, 48);
    setControlId(instruction_, kSetMainInstruction);
    instruction_->setWordWrap(true);
    setTextColour(instruction_, kBlue);
    // The target "help" is no real address. QLabel does not open links itself by default but emits
    // linkActivated, which leads to openConnectionHelp().
    helpLink_ = label("<a href=\"help\">连接不上？</a>", 224, 320, 160, 24);
    setControlId(helpLink_, kSetMainHelpLink);
    helpLink_->setTextFormat(Qt::RichText);
}

// Also called while the page is in use. Rebuilding emits no activated signal, so it never counts
// as the user choosing an address.
void SetMainWnd::refreshAddressList()
{
    address_->clear();
    const uint32_t bound = host_.boundAddress();
    int selected = -1;
    for (uint32_t a : host_.localAddresses()) {
        // The number travels with the item as its data; onAddressChosen() reads it from there and
        // need not parse the text.
        address_->addItem(dotted(a), QVariant::fromValue(a));
        if (a == bound)
            selected = address_->count() - 1;
    }
    // Needed for -1 as well: a combo box selects its first item by itself when filled from empty,
    // which would show an address that is not bound.
    address_->setCurrentIndex(selected);
}

void SetMainWnd::serverStateChanged()
{
    refreshAddressList();
    showConnectCode();
}

// The QR control holds one code until cleared: another address gets a fresh
// code; without a bound address there is nothing a client could connect to.
void SetMainWnd::showConnectCode()
{
    const uint32_t bound = host_.boundAddress();
    // An unchanged address keeps its code. Address 0 always goes on to the code below, which
    // clears and hides the control and resets qrAddress_, so a server that comes back on the same
    // address gets its code drawn again.
    if (bound != 0 && bound == qrAddress_)
        return;
    qr_->clear();
    qrAddress_ = bound;
    qr_->setVisible(bound != 0);
    if (bound != 0)
        qr_->setText(connectText(bound));
}

// Runs on construction, at each timer tick and right after a disconnect. With several clients only
// the first one's address is shown, while the button is enabled for one or more.
void SetMainWnd::refreshClientStatus()
{
    const std::vector<uint32_t> clients = host_.clientAddresses();
    connected_ = !clients.empty();
    if (connected_)
        state_->setText(dotted(clients.front()) + " " + translated("已连接", "SetMainWnd"));
    else
        state_->setText(translated("等待连接", "SetMainWnd"));
    setTextColour(state_, connected_ ? kBlue : kRed);
    disconnect_->setEnabled(connected_);
}

// Runs at each keystroke. For an emptied edit the computer name is used and stored, but the edit
// stays blank so that the user can go on typing; eventFilter() fills it in once the focus leaves.
void SetMainWnd::onNameEdited(const QString& text)
{
    const std::string name = text.isEmpty() ? profile::computerName() : text.toStdString();
    host_.setServerName(name);
    if (!profile::setString("SET", "srvName", name))
        logout("settings: the device name could not be stored");
}

// Sets the host and the profile itself, because the setText() at the end does not emit textEdited
// and so does not reach onNameEdited().
void SetMainWnd::putComputerName()
{
    const std::string name = profile::computerName();
    host_.setServerName(name);
    if (!profile::setString("SET", "srvName", name))
        logout("settings: the device name could not be stored");
    name_->setText(QString::fromStdString(name));
}

bool SetMainWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == name_ && event->type() == QEvent::FocusOut && name_->text().isEmpty())
        putComputerName();
    // The event is not consumed here, so the edit still gets its focus change unless the base
    // class filters it.
    return SetPage::eventFilter(watched, event);
}

void SetMainWnd::onAddressChosen(int index)
{
    if (index < 0)
        return;
    const uint32_t chosen = address_->itemData(index).value<uint32_t>();
    // Choosing the address already in use needs no restart, so there is no question.
    if (chosen == host_.boundAddress())
        return;
    // Stored before the question, so the value is in place when the program restarts. If the user
    // declines, the server stays on its current address and the list shows the chosen one until it
    // is next refreshed.
    if (!profile::setString("NET", "bindIp", quendra::ip2string(chosen)))
        logout("settings: the bind address could not be stored");
    const std::string question = translated("需要重启软件才能生效", "SetMainWnd").toStdString();
    if (host_.askYesNo(this, question, config_.productName))
        host_.restartProgram();
}

void SetMainWnd::onDisconnect()
{
    host_.disconnectAll();
    // Updates the label and the button at once instead of up to 1500 ms later at the next tick.
    refreshClientStatus();
}

void SetMainWnd::openConnectionHelp()
{
    const std::string help = config_.programDir + "/data/conn.xps";
    // Any type other than 0 is treated as no such file, and nothing is opened.
    if (quendra::getFileType(help) != 0) {
        logout("settings: the connection help %s is missing", help.c_str());
        return;
    }
    if (!host_.shellOpen(help, config_.programDir))
        logout("settings: the connection help could not be opened");
}
