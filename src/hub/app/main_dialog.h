#pragma once
// The hidden main window: the one UI-thread window of the program. It owns
// the tool windows, binds the whiteboard library, keeps the tray icon and the
// program's timers, and is the target of every user message by which worker
// threads, the server and other programs ask for work on the UI thread.
// Other programs of the same user reach it through the local message channel
// named by SET "MAINWND" (written once initialised, 0 when destroyed).
// UI thread only, except postRunOnUi and the static accessor.
#include <QWidget>

#include <json/value.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

class CQuorvane3App;
class LocalMessageServer;
class MessageServer;
class QTimer;
class TrayIcon;
class UiClipboard;
class WindowMessage;
struct CrayvoApi;

// Timer ids and periods.
constexpr int kTimerPlayerPosition = 100;   // 500 ms while the player plays
constexpr int kTimerShowWelcome = 101;      // 200 ms, once
constexpr int kTimerDestroy = 104;          // nothing starts it
constexpr int kTimerAddressCheck = 105;     // 10 000 ms

// The payload of UM_RUN_ON_UI.
struct RunOnUiRequest {
    std::function<void(int, int)> function;
    int value = 0;
};

// dwData of the WM_COPYDATA record that carries a presentation's path.
constexpr int kCopyDataOpenPpt = 100;

class CQuorvane3Dlg : public QWidget {
public:
    CQuorvane3Dlg(CQuorvane3App& app, MessageServer* server);
    ~CQuorvane3Dlg() override;

    // The dialog while it exists (any thread may read it to post to it).
    static CQuorvane3Dlg* instance();

    // Binds the whiteboard, adds the tray icon, starts the timers, opens the
    // local message channel and publishes MAINWND. False when the channel
    // could not be opened.
    bool initDialog();
    // The teardown order of the main window; idempotent.
    void destroyWindow();

    uint32_t windowId() const { return windowId_; }
    CrayvoApi* crayvoApi() const { return crayvo_.get(); }
    TrayIcon* trayIcon() const { return tray_.get(); }
    bool isTimerRunning(int id) const;

    // Calls `function(value, 0)` on the UI thread. Any thread.
    static void runOnUiThread(std::function<void(int, int)> function, int value);

    // Messages that other programs may post through the local channel.
    static const std::set<int>& outsideMessages();

protected:
    bool event(QEvent* e) override;

private:
    void handleMessage(const WindowMessage& m);
    void onMenuCommand(int id);
    void onTimer(int id);
    void onClientEvent(int kind, uint32_t peerAddress);
    void onCopyData(const WindowMessage& m);
    void onDrawingBoard(intptr_t wParam, intptr_t lParam);
    void onPrimaryScreenChanged();
    void checkBoundAddress();
    void broadcast(const char* shortClassName, const Json::Value& message);
    void setTimerById(int id, int periodMs);
    void killTimerById(int id);
    void closeCrayvo();
    bool isCrayvoOpened() const;
    void quit();

    CQuorvane3App& app_;
    MessageServer* server_;
    std::unique_ptr<CrayvoApi> crayvo_;
    std::unique_ptr<TrayIcon> tray_;
    // Outlives the server's receive threads: destroyed with the dialog.
    std::unique_ptr<UiClipboard> clipboard_;
    std::unique_ptr<LocalMessageServer> channel_;
    std::map<int, QTimer*> timers_;
    uint32_t windowId_ = 0;
    bool initialised_ = false;
};
