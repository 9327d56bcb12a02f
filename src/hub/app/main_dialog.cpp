#include "hub/app/main_dialog.h"

#include "hub/app/crayvo_binding.h"
#include "hub/app/doc_dir.h"
#include "hub/net/local_ipv4.h"
#include "platform/local_message_channel.h"
#include "platform/logger.h"
#include "hub/app/main_input_context.h"
#include "hub/net/message_server.h"
#include "hub/app/pending_windows.h"
#include "hub/app/product_descriptor.h"
#include "hub/app/profile.h"
#include "platform/quendra.h"
#include "hub/app/quorvane3_app.h"
#include "hub/app/restart.h"
#include "hub/app/tray_icon.h"
#include "hub/input/ui_clipboard.h"
#include "platform/window_message.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<CQuorvane3Dlg*> g_dialog{nullptr};

}  // namespace

CQuorvane3Dlg::CQuorvane3Dlg(CQuorvane3App& app, MessageServer* server) : app_(app), server_(server)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setWindowIcon(programIcon("128.png"));
    resize(0, 0);
    g_dialog = this;
}

CQuorvane3Dlg::~CQuorvane3Dlg()
{
    destroyWindow();
    g_dialog = nullptr;
}

CQuorvane3Dlg* CQuorvane3Dlg::instance() { return g_dialog.load(); }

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
        crayvo_->setOwner(static_cast<QObject*>(this), 0, folder.c_str(), 27272);
        logout("whiteboard bound");
    }

    clipboard_ = std::make_unique<UiClipboard>(this);
    if (app_.inputContext)
        app_.inputContext->setClipboard(clipboard_.get());

    tray_ = std::make_unique<TrayIcon>(this, [this](int id) { onMenuCommand(id); });
    tray_->add(editionDisplayName(productInfo(quendra::getAppDir() + "/qv.pd", "product", app_.uiLanguage)));

    if (profile::getInt("SET", "AUTO_HIDE") == 0)
        setTimerById(kTimerShowWelcome, 200);
    setTimerById(kTimerAddressCheck, 10000);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QObject::connect(screen, &QScreen::geometryChanged, this, [this] { onPrimaryScreenChanged(); });
        if (server_)
            server_->setPrimaryScreenSize(screen->geometry().width(), screen->geometry().height());
    }
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] { onPrimaryScreenChanged(); });

    channel_ = std::make_unique<LocalMessageServer>(outsideMessages(), [this](const LocalMessage& m) {
        postWindowMessage(this, m.message, static_cast<intptr_t>(m.wParam), static_cast<intptr_t>(m.lParam),
                          LocalMessage(m));
    });
    windowId_ = static_cast<uint32_t>(getpid());
    if (!channel_->start(windowId_)) {
        logout("main window: local message channel failed");
        windowId_ = 0;
        return false;
    }
    profile::setInt("SET", "MAINWND", static_cast<int>(windowId_));
    initialised_ = true;
    return true;
}

void CQuorvane3Dlg::destroyWindow()
{
    if (!initialised_)
        return;
    initialised_ = false;
    profile::setInt("SET", "MAINWND", 0);
    if (channel_) {
        channel_->stop();
        channel_.reset();
    }
    windowId_ = 0;
    if (clipboard_)
        clipboard_->close();  // waiting receive threads give up at once
    pending::screenEncodeStop();
    if (tray_)
        tray_->remove();
    if (server_) {
        server_->halt();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    pending::mediaPlayerClose();
    for (auto& [id, timer] : timers_)
        timer->stop();
    // The library is never unloaded: its Qt objects may still be referenced.
    crayvo_.reset();
    tray_.reset();
}

void CQuorvane3Dlg::runOnUiThread(std::function<void(int, int)> function, int value)
{
    postWindowMessage(instance(), UM_RUN_ON_UI, 0, 0, RunOnUiRequest{std::move(function), value});
}

bool CQuorvane3Dlg::isTimerRunning(int id) const
{
    auto it = timers_.find(id);
    return it != timers_.end() && it->second->isActive();
}

void CQuorvane3Dlg::setTimerById(int id, int periodMs)
{
    QTimer*& timer = timers_[id];
    if (!timer) {
        timer = new QTimer(this);
        QObject::connect(timer, &QTimer::timeout, this, [this, id] { onTimer(id); });
    }
    timer->start(periodMs);
}

void CQuorvane3Dlg::killTimerById(int id)
{
    auto it = timers_.find(id);
    if (it != timers_.end())
        it->second->stop();
}

bool CQuorvane3Dlg::event(QEvent* e)
{
    if (!WindowMessage::isWindowMessage(e))
        return QWidget::event(e);
    try {
        handleMessage(*static_cast<WindowMessage*>(e));
    } catch (const std::exception& ex) {
        logout("main window: message %d failed: %s", static_cast<WindowMessage*>(e)->message(), ex.what());
    }
    return true;
}

void CQuorvane3Dlg::broadcast(const char* shortClassName, const Json::Value& message)
{
    if (server_)
        server_->broadcastMessage(std::string(kMessageClassPrefix) + shortClassName, 0, message, nullptr, kAllClients);
}

bool CQuorvane3Dlg::isCrayvoOpened() const { return crayvo_ && crayvo_->isCrayvoOpened() != 0; }

void CQuorvane3Dlg::closeCrayvo()
{
    if (crayvo_)
        crayvo_->closeCrayvo();
}

void CQuorvane3Dlg::quit()
{
    pending::settingsCloseIfOpen();
    QApplication::exit(0);
}

void CQuorvane3Dlg::onMenuCommand(int id)
{
    switch (id) {
    case kMenuAbout: {
        std::string web = productInfo(quendra::getAppDir() + "/qv.pd", "web", app_.uiLanguage);
        if (!web.empty())
            quendra::simpleShellExecute(web, quendra::getAppDir(), {}, quendra::ShowWindow::shown);
        break;
    }
    case kMenuSettings:
        pending::settingsOpen();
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
        if (!pending::mediaPlayerIsOpen())
            killTimerById(id);
        break;
    case kTimerShowWelcome:
        killTimerById(id);
        pending::welcomeShow(true);
        break;
    case kTimerDestroy:
        killTimerById(id);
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
    if (!server_ || server_->boundAddress() == 0)
        return;
    std::vector<uint32_t> addresses;
    getLocalIPv4List(addresses);
    if (std::find(addresses.begin(), addresses.end(), server_->boundAddress()) != addresses.end())
        return;
    logout("bound address %s is gone: restarting", quendra::ip2string(server_->boundAddress()).c_str());
    requestRestart(app_);
    postWindowMessage(this, UM_QUIT);
}

void CQuorvane3Dlg::onPrimaryScreenChanged()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect r = screen->geometry();
    if (server_)
        server_->setPrimaryScreenSize(r.width(), r.height());
    Json::Value m;
    m["screenWidth"] = r.width();
    m["screenHeight"] = r.height();
    broadcast("MsgConfigChanged", m);
}
