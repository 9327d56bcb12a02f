#pragma once
// The hidden main window: the one UI-thread window of the program. It binds
// the whiteboard library, keeps the tray icon and the program's timers, and
// is the target of every user message by which worker threads, the server
// and other programs ask for work on the UI thread. It routes each message
// by number to the feature that registered it (player, tool windows, room
// state, whiteboard) or to its own handlers; the windows and services it
// drives are the application's components, handed over by reference.
// Other programs of the same user reach it through the local message channel
// named by SET "MAINWND" (written once initialised, 0 when destroyed).
// UI thread only.
#include "hub/app/board_messages.h"
#include "hub/app/dialog_services.h"
#include "hub/app/message_router.h"
#include "hub/app/player_messages.h"
#include "hub/app/room_messages.h"
#include "hub/app/tool_messages.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class LocalMessageServer;
class MainWindowLink;
class MessageServer;
class QTimer;
class TrayIcon;
class UiClipboard;
struct HubComponents;
struct LocalMessage;
struct StartupContext;

// dwData of the WM_COPYDATA record that carries a presentation's path.
constexpr int kCopyDataOpenPpt = 100;

// The presentation path of a WM_COPYDATA record with dwData 100: UTF-16, at
// most 511 characters, ending at the first terminator. None for other records.
std::optional<std::string> presentationPathFromCopyData(const LocalMessage& record);

class CQuorvane3Dlg : public QWidget, private DialogServices {
public:
    // `server` may be null (no broadcasts); `requestRestart` asks for the
    // program to start again (the caller then quits).
    CQuorvane3Dlg(const StartupContext& context, HubComponents& components, MainWindowLink& link,
                  MessageServer* server, std::function<void()> requestRestart);
    ~CQuorvane3Dlg() override;

    // Binds the whiteboard, adds the tray icon, starts the timers, opens the
    // local message channel and publishes MAINWND. False when the channel
    // could not be opened.
    bool initDialog();
    // The teardown order of the main window; idempotent.
    void destroyWindow();

    // Called by the address-check timer while the server is not running (a
    // start that failed, e.g. the port was taken); true when it started.
    void setServerStartRetry(std::function<bool()> retry) { retryServerStart_ = std::move(retry); }

    uint32_t windowId() const { return windowId_; }
    TrayIcon* trayIcon() const { return tray_.get(); }
    bool isTimerRunning(int id) const;

    // Messages that other programs may post through the local channel.
    static const std::set<int>& outsideMessages();

protected:
    bool event(QEvent* e) override;

private:
    // DialogServices
    void broadcast(const char* shortClassName, const Json::Value& message) override;
    void setTimer(int id, int periodMs) override;
    void killTimer(int id) override;
    CrayvoApi* whiteboard() override { return crayvo_.get(); }

    void registerOwnMessages();
    void onMenuCommand(int id);
    void onTimer(int id);
    void onPrimaryScreenChanged();
    void checkBoundAddress();
    void quit();

    const StartupContext& context_;
    HubComponents& parts_;
    MainWindowLink& link_;
    MessageServer* server_;
    std::function<void()> requestRestart_;
    std::function<bool()> retryServerStart_;
    MessageRouter router_;
    PlayerMessages player_;
    ToolMessages tools_;
    RoomMessages room_;
    BoardMessages board_;
    // Outlives the server's receive threads, which call the library:
    // destroyed with the dialog.
    std::unique_ptr<CrayvoApi> crayvo_;
    std::unique_ptr<TrayIcon> tray_;
    // Outlives the server's receive threads: destroyed with the dialog.
    std::unique_ptr<UiClipboard> clipboard_;
    std::unique_ptr<LocalMessageServer> channel_;
    std::map<int, QTimer*> timers_;
    uint32_t windowId_ = 0;
    bool initialised_ = false;
};
