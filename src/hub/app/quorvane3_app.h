#pragma once
// The application object and composition root: owns every long-lived part
// of the main program (settings read at start-up, worker pool, message
// server, action handler, components, main window link) and runs start-up,
// the hidden main dialog's event loop and shutdown as a list of phases, on
// the UI thread. Nothing below it reaches it: each part gets what it needs
// by reference.
#include "hub/companions/instance_lock_name.h"
#include "hub/app/command_line.h"
#include "hub/app/startup_context.h"
#include "hub/components/hub_components.h"
#include "hub/dispatch/client_dispatcher.h"
#include "hub/dispatch/main_window_link.h"
#include "ui/tools/tool_mode_flags.h"
#include "media/airplay_player_watch.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ActionHandler;
class HubServerEvents;
class Logger;
class MainInputContext;
class MessageServer;
class QApplication;
class ScreenCaptureService;
class SettingsComponent;
class SingleInstanceLock;
class StartWindowHost;
class UrlDownloads;
class WorkerPool;


// 1 + (dpi / 96 - 1) x 0.5: a 144-DPI display gives 1.25.
float dpiScaleFromDpi(double dpi);

class CQuorvane3App {
public:
    CQuorvane3App();
    ~CQuorvane3App();

    // The whole program; returns the process exit code.
    int initInstance(int argc, char** argv);

private:
    // Start-up phases, in order.
    void readDescriptor(const std::string& language);
    int runSecondInstance();
    void startLanguageAndLog();
    void measureDisplay();
    void installScreenServices();
    void createServer();
    void installSettingsDialog();
    bool startMessageServer(uint32_t address);
    void startMediaAndDocuments();
    void startCompanions();
    void installLiveService();
    void startAirPlayReceiver();
    void runMainDialogThenShutdown();
    void createStartWindow();
    // Shutdown, after the main dialog has ended.
    void shutdown();
    void createLogger();
    void requestRestart();

    StartupContext context_;
    CommandLine commandLine_;
    std::unique_ptr<SingleInstanceLock> instanceLock_;
    std::unique_ptr<Logger> logger_;
    // The screen picture source of the encoder (and later the recorder):
    // declared before the components so that it outlives them.
    std::unique_ptr<ScreenCaptureService> screenCapture_;
    // Read by the receive threads and the player: outlives both.
    ToolModeFlags toolFlags_;
    // The player's openLive announcements for the AirPlay binding; declared
    // before the components so that it outlives the player that signals it.
    LiveOpenSignal airPlayPlayerOpened_;
    HubComponents components_;
    MainWindowLink link_;
    std::unique_ptr<WorkerPool> workerPool_;
    std::unique_ptr<MessageServer> messageServer_;
    std::unique_ptr<ActionHandler> actionHandler_;
    std::unique_ptr<MainInputContext> inputContext_;
    std::unique_ptr<HubServerEvents> serverEvents_;
    // The download threads of "MsgOpenURL"; stopped at shutdown before the
    // download library ends.
    std::unique_ptr<UrlDownloads> downloads_;
    // What the start window reaches; lives until the worker pool is drained.
    std::unique_ptr<StartWindowHost> startWindowHost_;
    // The settings dialog, owned by the components.
    SettingsComponent* settingsComponent_ = nullptr;
    DispatchTargets dispatchTargets_;
    // The client that opened live video, -1 when none (written by the
    // dispatcher, read by the server events).
    std::atomic<int64_t> liveVideoSender_{-1};
    bool crashHandlerLocked_ = false;
    // Set when a restart was asked for and no process manager can do it:
    // the program then re-executes itself at the end of its shutdown. Set
    // from a pool worker too (the hosted-address wait restarts the program).
    std::atomic<bool> restartAfterShutdown_{false};
    // The user was told the server could not start; cleared when it starts.
    bool serverStartFailureShown_ = false;
};
