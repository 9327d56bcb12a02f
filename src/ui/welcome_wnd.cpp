/*
 * Keeps the start window in step with the message server and handles its input. showServerState
 * stores the bound address in qrAddress_, which selects the connect view or the no-network view
 * for painting and clicks alike. In the no-network view a click on the link opens the hosted
 * network off the UI thread; onHostedNetworkOpened takes the result on the UI thread, and two
 * timers then look for an address until the server starts on it. Link clicks are tested against
 * areas measured by the last paint.
 */
#include "ui/welcome_wnd.h"

#include "platform/logger.h"
#include "platform/quendra.h"
#include "platform/quendra_ui.h"
#include "platform/thread_handoff.h"
#include "platform/window_hints.h"
#include "platform/ylvero.h"
#include "ui/my_button.h"
#include "ui/qr_static.h"
#include "ui/ui_fonts.h"
#include "ui/welcome_model.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {

constexpr int kLogoResource = 176;
constexpr int kDeviceIconResource = 174;
constexpr int kSettingsIconResource = 177;
constexpr int kHelpIconResource = 175;
constexpr int kCloseIconResource = 173;
constexpr int kMiracastIconResource = 191;
// Design lengths, multiplied by the UI scale before use: at 1.25 the window is 550 by 696 pixels
// and the band 77 high.
constexpr int kTitleBandHeight = 62;
constexpr int kWindowWidth = 440;
constexpr int kWindowHeight = 557;

QPoint primaryOrigin()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().topLeft() : QPoint(0, 0);
}

}  // namespace

WelcomeWnd::WelcomeWnd(WelcomeHost& host, components::HostedNetwork& hostedNetwork, WelcomeConfig config,
                       QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), host_(host), hostedNetwork_(hostedNetwork),
      config_(std::move(config))
{
    initDialog();
}

WelcomeWnd::~WelcomeWnd() = default;

int WelcomeWnd::scaled(double length) const
{
    return scaledLength(length, config_.uiScale);
}

QString WelcomeWnd::translated(const char* text) const
{
    return QString::fromStdString(translateUtf8(text, "WelcomeWnd"));
}

void WelcomeWnd::initDialog()
{
    ensureUiFontSubstitutes();
    // paintWelcome fills the whole client area first, so Qt need not erase it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);

    // 2. Pictures.
    logo_ = QImage(QString::fromStdString(config_.programDir + "/data/logo.png"));
    // A logo in the program folder takes precedence; the built-in picture serves when that file is
    // missing or unreadable.
    if (logo_.isNull())
        logo_ = quendra::loadImageFromRes(kLogoResource);
    deviceIcon_ = quendra::loadImageFromRes(kDeviceIconResource);

    // 3.-4. Buttons: one tile style in the edition's colour, copied with the other icons.
    settings_ = new MyButton(this);
    help_ = new MyButton(this);
    close_ = new MyButton(this);
    miracast_ = new MyButton(this);
    settings_->setButtonLayout(MyButtonLayout::iconOnly);
    settings_->setMargin(1);
    settings_->setStyle("{'background': '%s', 'border': '#000000 0 0', 'icon': '%d'}",
                        editionColourText(config_.edition), kSettingsIconResource);
    // The copies take over the settings button's style, so it has to be set before this.
    help_->copyStyle(*settings_, kHelpIconResource);
    close_->copyStyle(*settings_, kCloseIconResource);
    miracast_->copyStyle(*settings_, kMiracastIconResource);
    help_->setMargin(1);
    close_->setMargin(2);
    miracast_->setMargin(1);
    miracast_->hide();
    // Checked only here: a companion that appears in the folder later does not bring the button up
    // in this window.
    if (editionOffersMiracast(config_.edition) && quendra::getFileType(config_.programDir + "/Tolvana") == 0)
        miracast_->show();
    connect(settings_, &MyButton::clicked, this, [this] { host_.openSettings(); });
    connect(help_, &MyButton::clicked, this,
            [this] { host_.shellOpen(config_.programDir + "/data/index.html", config_.programDir); });
    // Closing only hides the window; showWelcome(true) brings it back with its state intact.
    connect(close_, &MyButton::clicked, this, [this] { showWelcome(false); });
    connect(miracast_, &MyButton::clicked, this,
            [this] { host_.shellOpen(config_.programDir + "/Tolvana", config_.programDir); });

    // 5. Help.
    helpAvailable_ = quendra::getFileType(config_.programDir + "/data/index.html") == 0;
    help_->setVisible(helpAvailable_);

    // 6. The QR code of the bound address, or the no-network view.
    qr_ = new CQRStatic(this);
    // Runs before the two wait timers exist, so showServerState must not use them.
    showServerState();

    // With the default 3000 ms period and 2000 ms delay, the first address check comes 5 seconds
    // after the wait starts and later ones 3 seconds apart.
    hostedWait_ = new QTimer(this);
    hostedWait_->setInterval(config_.hostedWaitPeriodMs);
    connect(hostedWait_, &QTimer::timeout, this, [this] { onHostedNetworkWaitTick(); });
    hostedCheck_ = new QTimer(this);
    hostedCheck_->setSingleShot(true);
    hostedCheck_->setInterval(config_.hostedWaitDelayMs);
    connect(hostedCheck_, &QTimer::timeout, this, [this] { checkHostedNetworkAddress(); });

    // 1. Texts of the template; 7. size and place.
    setDialogLanguage(this, kWelcomeTemplateId);
    // Must be set before layoutChildren, which does nothing without it. A hidden widget gets its
    // resize event only when it is shown, hence the direct call below.
    initialised_ = true;
    setFixedSize(scaled(kWindowWidth), scaled(kWindowHeight));
    layoutChildren();
    move(primaryOrigin());
}

MyButton* WelcomeWnd::button(WelcomeControl id) const
{
    switch (id) {
    case kWelcomeClose: return close_;
    case kWelcomeSettings: return settings_;
    case kWelcomeHelp: return help_;
    case kWelcomeMiracast: return miracast_;
    case kWelcomeQr: break;
    }
    // The QR control is not a MyButton, so its id ends here too; qrControl() gives access to it.
    return nullptr;
}

bool WelcomeWnd::isHostedNetworkWaitRunning() const
{
    return hostedWait_->isActive();
}

void WelcomeWnd::showWelcome(bool show)
{
    if (!show) {
        if (isVisible())
            hide();
        return;
    }
    if (!isVisible()) {
        if (!placedAfterShow_)
            setSkipTaskbar(this);  // a tool window has no task-bar button
        QWidget::show();
        setFocus();
        // The window manager may have placed the window elsewhere on its first map.
        if (!placedAfterShow_) {
            move(primaryOrigin());
            placedAfterShow_ = true;
        }
    }
    // Reached for a visible window as well, so a repeated showWelcome(true) still brings it
    // forward.
    quendra::setWindowFront(this);
}

void WelcomeWnd::setClientAddress(uint32_t address)
{
    clientAddress_ = address;
    // The repaint also measures or empties the disconnect link's click area.
    update();
}

void WelcomeWnd::serverStateChanged()
{
    showServerState();
    update();
}

// The QR control holds one code until cleared: a server on another address
// gets a fresh code, and a server without an address none at all.
void WelcomeWnd::showServerState()
{
    // A stopped server counts as address 0, whatever address it was bound to.
    const uint32_t bound = host_.isServerRunning() ? host_.boundAddress() : 0;
    // An unchanged address keeps both code and notice. Zero is not skipped: at the first call
    // qrAddress_ is already 0, and the QR control still has to be hidden.
    if (bound != 0 && bound == qrAddress_)
        return;
    qr_->clear();
    qrAddress_ = bound;
    if (bound == 0) {
        qr_->hide();
        return;
    }
    qr_->setText(connectText(bound));
    qr_->show();
    // On the hosted network's own address its notice replaces whatever was there. On another
    // address only an error goes away, and an ordinary notice stays.
    if (hostedNetwork_.isHostedNetworkAddress(bound)) {
        setHostedNetworkNotice(hostedNetwork_.hostedNetworkSsid(), hostedNetwork_.hostedNetworkKey());
    } else if (noticeIsError_) {
        notice_.clear();  // the failed hosted-network open no longer matters
        noticeIsError_ = false;
    }
}

void WelcomeWnd::layoutChildren()
{
    // A resize event during initDialog could otherwise reach controls that are not made yet.
    if (!initialised_)
        return;
    const WelcomeLayout layout = welcomeLayout(width(), config_.uiScale, helpAvailable_);
    close_->setGeometry(layout.close);
    help_->setGeometry(layout.help);
    settings_->setGeometry(layout.settings);
    miracast_->setGeometry(layout.miracast);
    qr_->setGeometry(layout.qr);
}

void WelcomeWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void WelcomeWnd::setHostedNetworkNotice(const std::string& ssid, const std::string& key)
{
    const std::string format = translateUtf8("开启虚拟AP: \"%s\", 密码: \"%s\"", "WelcomeWnd");
    notice_ = QString::fromStdString(hostedNetworkNotice(format, ssid, key));
    // Makes the notice grey instead of red and keeps showServerState from clearing it as an
    // outdated error.
    noticeIsError_ = false;
}

void WelcomeWnd::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF at = event->position();
    // The title band is the caption: it drags the window.
    if (at.x() >= 0 && at.x() < width() && at.y() >= 0 && at.y() < scaled(kTitleBandHeight)) {
        QWindow* window = windowHandle();
        // The window system's own move is tried first. If it is refused, the mouse handlers keep
        // the grab offset: with the window at (50, 40) and the press at (150, 60) the offset is
        // (100, 20), so a pointer at (200, 90) moves the window to (100, 70).
        if (!window || !window->startSystemMove()) {
            dragging_ = true;
            dragOffset_ = event->globalPosition().toPoint() - pos();
        }
        return;
    }
    if (qrAddress_ == 0) {
        // Until the no-network view has been painted, the area is empty and contains no point.
        if (hostedLinkArea_.contains(at) && !hostedOpening_) {
            hostedOpening_ = true;
            // The network component outlives the pool; the window may not.
            host_.runOffUiThread([network = &hostedNetwork_, window = QPointer<WelcomeWnd>(this)] {
                std::string ssid;
                std::string key;
                const bool ok = network->openHostedNetwork(ssid, key);
                // The application object is the receiver because the window may be gone by now.
                // The worker only copies the QPointer; it is tested in the queued call, on the UI
                // thread where the window lives.
                queueCall(
                    QCoreApplication::instance(),
                    [window, ok, ssid, key] {
                        if (window)
                            window->onHostedNetworkOpened(ok, ssid, key);
                    });
            });
        }
    } else if (clientAddress_ != 0 && disconnectArea_.contains(at)) {
        // clientAddress_ is left alone here, so the link stays until the host reports address 0.
        host_.disconnectAll();
    }
}

void WelcomeWnd::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_)
        move(event->globalPosition().toPoint() - dragOffset_);
    QWidget::mouseMoveEvent(event);
}

void WelcomeWnd::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

void WelcomeWnd::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();  // neither closes nor confirms anything here
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void WelcomeWnd::onHostedNetworkOpened(bool ok, const std::string& ssid, const std::string& key)
{
    hostedOpening_ = false;
    if (ok) {
        // Kept for checkHostedNetworkAddress, which sets the notice only once the server runs on
        // the new network.
        openedSsid_ = ssid;
        openedKey_ = key;
        hostedWait_->start();
    } else {
        // The wait is not started after a failure, but the link takes clicks again, so the user
        // can retry.
        notice_ = translated("打开虚拟AP失败");
        noticeIsError_ = true;
    }
    update();
}

// Starting a running QTimer restarts it, so without the test a delay longer than the period would
// put the check off at every tick and it would never run.
void WelcomeWnd::onHostedNetworkWaitTick()
{
    // One check at a time: a tick while a check is scheduled adds none.
    if (!hostedCheck_->isActive())
        hostedCheck_->start();
}

void WelcomeWnd::checkHostedNetworkAddress()
{
    // A check that comes due after the wait has ended does nothing.
    if (!hostedWait_->isActive())
        return;
    const std::string address = hostedNetwork_.hostedNetworkAddress();
    // The network is not ready yet: link-local addresses (169.254.x.x) are what an interface takes
    // when no other has been assigned. The wait goes on and a later tick checks again.
    if (address.empty() || address == "0.0.0.0" || address.rfind("169.", 0) == 0)
        return;
    const uint32_t ip = quendra::string2ip(address);
    // All ones is taken to mean that the text is not an address, as with inet_addr.
    if (ip == 0xFFFFFFFFu)
        return;
    // On failure the wait timer keeps running, so the start is tried again after the next tick.
    if (!host_.startMessageServer(ip)) {
        logout("WelcomeWnd: the message server did not start on %s; waiting on", address.c_str());
        return;
    }
    // Goes before the notice: showServerState may set or clear notice_ itself, and the SSID and
    // key from the actual open should have the last word.
    showServerState();
    setHostedNetworkNotice(openedSsid_, openedKey_);
    // Reached only once the server has started, which ends the retries.
    hostedWait_->stop();
    update();
}
