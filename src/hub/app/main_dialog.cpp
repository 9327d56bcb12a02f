/*
 * Runs the hidden main window from set-up to teardown and turns messages, timers, menu commands
 * and screen changes into calls on the program's components. The constructor registers the message
 * handlers, initDialog() creates the outside connections and publishes the window's id last, and
 * destroyWindow() takes them down in a fixed order. Messages, including those from the local
 * channel, arrive in event() and go through the router. The server pointer may be null, so its
 * uses are guarded. Objects that receive threads may still be using are detached from the link
 * first and freed only with the dialog.
 */
#include "hub/app/main_dialog.h"

#include "hub/app/crayvo_binding.h"
#include "hub/app/doc_dir.h"
#include "hub/dispatch/main_window_link.h"
#include "hub/app/product_descriptor.h"
#include "hub/app/profile.h"
#include "hub/app/startup_context.h"
#include "hub/app/tray_icon.h"
#include "hub/components/hub_components.h"
#include "hub/input/ui_clipboard.h"
#include "hub/net/local_ipv4.h"
#include "hub/net/message_server.h"
#include "platform/local_message_channel.h"
#include "platform/logger.h"
#include "platform/quendra.h"
#include "platform/window_message.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <thread>
#include <unistd.h>

CQuorvane3Dlg::CQuorvane3Dlg(const StartupContext& context, HubComponents& components, MainWindowLink& link,
                             MessageServer* server, std::function<void()> requestRestart)
    : context_(context), parts_(components), link_(link), server_(server),
      requestRestart_(std::move(requestRestart)), player_(components, *this), tools_(components, link),
      room_(components, *this), board_(*this)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setWindowIcon(programIcon("128.png"));
    resize(0, 0);
    registerOwnMessages();
    player_.registerMessages(router_);
    tools_.registerMessages(router_);
    room_.registerMessages(router_);
    board_.registerMessages(router_);
    link_.attachWindow(this);
}

CQuorvane3Dlg::~CQuorvane3Dlg()
{
    // destroyWindow() returns at once when initDialog() did not finish, so the link is detached
    // here in either case.
    destroyWindow();
    link_.detachAll();
}

const std::set<int>& CQuorvane3Dlg::outsideMessages()
{
    static const std::set<int> accepted = {UM_QUIT, UM_SHOW_WELCOME, UM_CLOSE_SCREEN_ENCODERS,
                                           UM_RESET_EDIT_TEXT, UM_RECORDING_STATE, WM_COPYDATA};
    return accepted;
}

bool CQuorvane3Dlg::initDialog()
{
    // The whiteboard: bound only when the library and every function it needs exist.
    crayvo_ = loadCrayvoApi(crayvoLibraryPath());
    if (crayvo_) {
        std::wstring folder = quendra::str2wstr(getDocDir(), quendra::CP_UTF8);
        // The owner and the documents folder are set before the link gets the table, so whoever
        // reaches the whiteboard through the link finds it prepared.
        crayvo_->setOwner(static_cast<QObject*>(this), 0, folder.c_str(), 27272);
        link_.attachWhiteboard(crayvo_.get());
        logout("whiteboard bound");
    }

    clipboard_ = std::make_unique<UiClipboard>(this);
    link_.attachClipboard(clipboard_.get());

    tray_ = std::make_unique<TrayIcon>(this, [this](int id) { onMenuCommand(id); });
    tray_->add(editionDisplayName(productInfo(context_.descriptorPath, "product", context_.uiLanguage)));

    // The period repeats by itself; onTimer() kills this timer at its first tick, which makes the
    // welcome window a single event.
    if (profile::getInt("SET", "AUTO_HIDE") == 0)
        setTimer(kTimerShowWelcome, 200);
    setTimer(kTimerAddressCheck, 10000);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QObject::connect(screen, &QScreen::geometryChanged, this, [this] { onPrimaryScreenChanged(); });
        if (server_)
            server_->setPrimaryScreenSize(screen->geometry().width(), screen->geometry().height());
    }
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] { onPrimaryScreenChanged(); });

    // Each record is turned into a window message that carries its own copy of the record, so it
    // takes the same way through event() and the router as a message from inside the program.
    channel_ = std::make_unique<LocalMessageServer>(outsideMessages(), [this](const LocalMessage& m) {
        postWindowMessage(this, m.message, static_cast<intptr_t>(m.wParam), static_cast<intptr_t>(m.lParam),
                          LocalMessage(m));
    });
    // The process id names the channel and is also the number that other programs read from
    // MAINWND.
    windowId_ = static_cast<uint32_t>(getpid());
    if (!channel_->start(windowId_)) {
        logout("main window: local message channel failed");
        windowId_ = 0;
        return false;
    }
    // Written only after the channel has started, so a program that reads the id finds something
    // to connect to. A failed start returns above and leaves the setting untouched.
    profile::setInt("SET", "MAINWND", static_cast<int>(windowId_));
    initialised_ = true;
    return true;
}

void CQuorvane3Dlg::destroyWindow()
{
    if (!initialised_)
        return;
    // Cleared before the work starts, so a second call, such as the destructor's after an explicit
    // one, returns above.
    initialised_ = false;
    // Withdrawn before the channel stops, so that other programs no longer look up an id that is
    // about to go dead.
    profile::setInt("SET", "MAINWND", 0);
    if (channel_) {
        channel_->stop();
        channel_.reset();
    }
    windowId_ = 0;
    // Detached first, so nobody new obtains the clipboard through the link, then closed to release
    // those already waiting. The object itself stays until the dialog is destroyed.
    link_.attachClipboard(nullptr);
    if (clipboard_)
        clipboard_->close();  // waiting receive threads give up at once
    parts_.screenEncoder->raiseStop();
    if (tray_)
        tray_->remove();
    if (server_) {
        server_->halt();
        // Blocks the UI thread for 100 ms between halting the server and closing the media player.
        // Receive threads may run on after it, which is why the clipboard and the whiteboard table
        // are kept.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    parts_.mediaPlayer->close();
    // The timers are only stopped here; as children of the dialog they are deleted by Qt along
    // with it.
    for (auto& [id, timer] : timers_)
        timer->stop();
    // The table itself stays until the dialog goes, after the message
    // server has stopped: a receive thread may still be calling through it.
    // The library is never unloaded: its Qt objects may still be referenced.
    link_.attachWhiteboard(nullptr);
    tray_.reset();
}

bool CQuorvane3Dlg::isTimerRunning(int id) const
{
    // find() rather than the index operator, so asking about an id that was never set adds no
    // empty entry.
    auto it = timers_.find(id);
    return it != timers_.end() && it->second->isActive();
}

void CQuorvane3Dlg::setTimer(int id, int periodMs)
{
    // The index operator adds a null pointer for a new id, and the reference lets the new timer be
    // stored in place. A known id reuses its timer, so its signal is connected once: setting timer
    // 100 to 500 ms twice restarts one timer and does not double the ticks.
    QTimer*& timer = timers_[id];
    if (!timer) {
        timer = new QTimer(this);
        QObject::connect(timer, &QTimer::timeout, this, [this, id] { onTimer(id); });
    }
    timer->start(periodMs);
}

void CQuorvane3Dlg::killTimer(int id)
{
    auto it = timers_.find(id);
    if (it != timers_.end())
        it->second->stop();
}

bool CQuorvane3Dlg::event(QEvent* e)
{
    if (!WindowMessage::isWindowMessage(e))
        return QWidget::event(e);
    const auto& m = *static_cast<WindowMessage*>(e);
    // Qt does not support exceptions that leave an event handler, so a failing message is logged
    // and dropped and the loop goes on.
    try {
        if (!router_.route(m))
            logout("main window: message %d not handled", m.message());
    } catch (const std::exception& ex) {
        logout("main window: message %d failed: %s", static_cast<WindowMessage*>(e)->message(), ex.what());
    }
    // Window messages count as consumed even when no handler took them or one failed; they are not
    // passed on to QWidget.
    return true;
}

void CQuorvane3Dlg::broadcast(const char* shortClassName, const Json::Value& message)
{
    if (server_)
        server_->broadcastMessage(std::string(kMessageClassPrefix) + shortClassName, message, nullptr, 0, kAllClients);
}

void CQuorvane3Dlg::quit()
{
    // exit() only tells the event loop to end and then returns, so the settings dialog is closed
    // beforehand.
    parts_.settings->closeIfOpen();
    QApplication::exit(0);
}

void CQuorvane3Dlg::onMenuCommand(int id)
{
    switch (id) {
    case kMenuAbout: {
        std::string web = productInfo(context_.descriptorPath, "web", context_.uiLanguage);
        // A descriptor without a web address makes the command do nothing.
        if (!web.empty())
            quendra::simpleShellExecute(web, quendra::getAppDir(), {}, quendra::ShowWindow::shown);
        break;
    }
    case kMenuSettings:
        parts_.settings->open();
        break;
    case kMenuDisconnect:
        if (server_)
            server_->disconnectAll();
        break;
    case kMenuQuit:
        quit();
        break;
    default:
        break;
    }
}

void CQuorvane3Dlg::onTimer(int id)
{
    switch (id) {
    case kTimerPlayerPosition:
        player_.onPositionTimer();
        break;
    case kTimerShowWelcome:
        killTimer(id);
        parts_.startWindow->showWelcome(true);
        break;
    case kTimerDestroy:
        killTimer(id);
        quendra::simpleShellExecute(quendra::getAppDir() + "/Orvento", quendra::getAppDir(), {"-destroy"},
                                    quendra::ShowWindow::hidden);
        quit();
        break;
    case kTimerAddressCheck:
        checkBoundAddress();
        break;
    default:
        break;
    }
}

void CQuorvane3Dlg::checkBoundAddress()
{
    if (!server_)
        return;
    // A server that is not running has no address to compare. Each tick tries the start again
    // instead, every 10 seconds, until it succeeds.
    if (!server_->isRunning()) {
        if (retryServerStart_)
            retryServerStart_();
        return;
    }
    std::vector<uint32_t> addresses;
    if (getLocalIPv4List(addresses) < 0) {
        // Out of descriptors or memory says nothing about the address.
        logout("bound address check: the network adapters cannot be listed: %s; checking again later",
               std::strerror(errno));
        return;
    }
    if (std::find(addresses.begin(), addresses.end(), server_->boundAddress()) != addresses.end())
        return;
    logout("bound address %s is gone: restarting", quendra::ip2string(server_->boundAddress()).c_str());
    if (requestRestart_)
        requestRestart_();
    // The restart request does not end this run, so the quit message has to follow it.
    postWindowMessage(this, UM_QUIT);
}

void CQuorvane3Dlg::onPrimaryScreenChanged()
{
    // Null while no screen is connected; the server and the clients then keep the last size they
    // were given.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect r = screen->geometry();
    if (server_)
        server_->setPrimaryScreenSize(r.width(), r.height());
    // Sent without comparing it to the previous size, so clients may get the same numbers twice
    // when both screen signals fire for one change.
    Json::Value m;
    m["screenWidth"] = r.width();
    m["screenHeight"] = r.height();
    broadcast("MsgConfigChanged", m);
}
