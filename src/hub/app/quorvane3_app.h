#pragma once
// The application object: owns the life of the main program. initInstance
// runs start-up, the hidden main dialog's event loop and shutdown, in the
// order of the system's start-up description, on the UI thread.
#include "hub/dispatch/client_dispatcher.h"
#include "hub/app/command_line.h"

#include <atomic>
#include <cstdint>

#include <memory>
#include <string>
#include <vector>

class ActionHandler;
class Logger;
class MainInputContext;
class MessageServer;
class SingleInstanceLock;
class WorkerPool;

// The single-instance lock's name.
constexpr const char* kInstanceMutexName = "{EA16C3A8-7E12-460C-91BE-8F0542978525}";

// 1 + (dpi / 96 - 1) x 0.5: a 144-DPI display gives 1.25.
float dpiScaleFromDpi(double dpi);

class CQuorvane3App {
public:
    CQuorvane3App();
    ~CQuorvane3App();

    // The whole program; returns the process exit code.
    int initInstance(int argc, char** argv);

    float scaled(float length) const { return length * uiScale; }

    // State that other parts of the program read (UI thread unless noted).
    std::string serverName;          // SET "srvName", default the computer name
    std::string uiLanguage;
    std::string descriptorTag;       // "Lumivex" when the descriptor has none
    std::string descriptorId;        // the edition id
    std::string productDisplayName;
    std::string programPath;         // argv[0] as given
    std::string docDir;
    float pixelRatio = 1.0f;         // 96 / the display's horizontal DPI
    float uiScale = 1.0f;
    bool classroomMode = false;
    std::unique_ptr<WorkerPool> workerPool;
    std::unique_ptr<MessageServer> messageServer;
    std::unique_ptr<ActionHandler> actionHandler;
    std::unique_ptr<MainInputContext> inputContext;
    DispatchTargets dispatchTargets;
    // The client that opened live video, -1 when none (written by the
    // dispatcher, read by the server's event callback).
    std::atomic<int64_t> liveVideoSender{-1};
    // Set when a restart was asked for and no process manager can do it:
    // the program then re-executes itself at the end of its shutdown.
    bool restartAfterShutdown = false;

    // Starts the message server on `address` (network order; 0: NET
    // "bindIp") and writes the bound address back to NET "bindIp".
    bool startMessageServer(uint32_t address);

private:
    int runSecondInstance(const CommandLine& commandLine);
    void createLogger();
    void shutdown();

    std::unique_ptr<SingleInstanceLock> instanceLock_;
    std::unique_ptr<Logger> logger_;
    CommandLine commandLine_;
};

// The one application object, null outside initInstance.
CQuorvane3App* theApp();
