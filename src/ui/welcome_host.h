#pragma once
// What the start window needs from the program around it. The program owns
// the implementations and outlives the window; every call comes from the UI
// thread and returns without waiting on other threads.
#include <cstdint>
#include <functional>
#include <string>

class WelcomeHost {
public:
    virtual ~WelcomeHost() = default;
    // The message server's state (the bound address in network byte order,
    // 0 while it does not run).
    virtual bool isServerRunning() = 0;
    virtual uint32_t boundAddress() = 0;
    // Starts the server on `address` (network order) and stores it as NET
    // "bindIp". False when it could not start.
    virtual bool startMessageServer(uint32_t address) = 0;
    // Disconnects every client. Returns at once; the client address is
    // cleared later through setClientAddress(0).
    virtual void disconnectAll() = 0;
    // The application's server name as clients are told it now (the
    // settings dialog may change it while the program runs).
    virtual std::string serverName() = 0;
    // The main dialog's settings command (opens the settings dialog).
    virtual void openSettings() = 0;
    // Opens a file or starts a program of the program folder, with `folder`
    // as working folder. Failures are not reported to the window.
    virtual void shellOpen(const std::string& file, const std::string& folder) = 0;
    // Runs `job` off the UI thread (the program's worker pool); the job
    // reports back by queueing to the UI thread. The default runs it at once.
    virtual void runOffUiThread(std::function<void()> job) { job(); }
};
