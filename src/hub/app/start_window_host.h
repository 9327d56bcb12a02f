#pragma once
// What the start window asks of the running program: the message server's
// state, starting it on another address, disconnecting the clients, the
// settings dialog and opening files of the program folder. Created by the
// application with the start window and destroyed after it. UI thread.
#include "ui/welcome_host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class MessageServer;
class WorkerPool;
namespace components {
class SettingsDialog;
}

class StartWindowHost final : public WelcomeHost {
public:
    // `startServer` starts the server on an address (network order) and
    // stores it as NET "bindIp" (the application's start-up routine).
    StartWindowHost(MessageServer& server, WorkerPool& workers, components::SettingsDialog& settings,
                    std::function<bool(uint32_t)> startServer);

    bool isServerRunning() override;
    uint32_t boundAddress() override;
    bool startMessageServer(uint32_t address) override;
    std::string serverName() override;
    // Runs on the worker pool: the server waits up to 3 s for the keep-alive
    // thread, which the UI thread must not.
    void disconnectAll() override;
    void openSettings() override;
    void shellOpen(const std::string& file, const std::string& folder) override;
    void runOffUiThread(std::function<void()> job) override;

    // Before the server is destroyed: a disconnect job still queued on the
    // pool then does nothing, and one that runs is waited for.
    void detachServer();

private:
    // The server as the pool's jobs see it; null once detached.
    struct ServerSlot {
        std::mutex mutex;
        MessageServer* server = nullptr;
    };

    MessageServer& server_;
    std::shared_ptr<ServerSlot> slot_;
    WorkerPool& workers_;
    components::SettingsDialog& settings_;
    std::function<bool(uint32_t)> startServer_;
};
