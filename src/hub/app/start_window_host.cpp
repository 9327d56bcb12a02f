/*
 * Answers the start window's questions straight from the message server and passes its commands on
 * to the start callback, the settings dialog, the shell or the worker pool. Only the disconnect
 * job reaches the server through the mutex-guarded slot; the other calls use the plain reference
 * and need the server alive.
 */
#include "hub/app/start_window_host.h"

#include "hub/app/worker_pool.h"
#include "hub/components/room_windows.h"
#include "hub/net/message_server.h"
#include "platform/quendra.h"

StartWindowHost::StartWindowHost(MessageServer& server, WorkerPool& workers, components::SettingsDialog& settings,
                                 std::function<bool(uint32_t)> startServer)
    : server_(server), slot_(std::make_shared<ServerSlot>()), workers_(workers), settings_(settings),
      startServer_(std::move(startServer))
{
    slot_->server = &server_;
}

void StartWindowHost::detachServer()
{
    std::lock_guard<std::mutex> lock(slot_->mutex);
    slot_->server = nullptr;
}

bool StartWindowHost::isServerRunning()
{
    return server_.isRunning();
}

uint32_t StartWindowHost::boundAddress()
{
    return server_.isRunning() ? server_.boundAddress() : 0;
}

bool StartWindowHost::startMessageServer(uint32_t address)
{
    return startServer_ && startServer_(address);
}

std::string StartWindowHost::serverName()
{
    return server_.serverName();
}

void StartWindowHost::disconnectAll()
{
    // The job captures the slot, not `this`, so it can outlive this object. Holding the mutex
    // through the whole disconnect is what makes detachServer wait.
    workers_.post([slot = slot_] {
        std::lock_guard<std::mutex> lock(slot->mutex);
        if (slot->server)
            slot->server->disconnectAll();
    });
}

void StartWindowHost::runOffUiThread(std::function<void()> job)
{
    workers_.post(std::move(job));
}

void StartWindowHost::openSettings()
{
    settings_.open();
}

void StartWindowHost::shellOpen(const std::string& file, const std::string& folder)
{
    quendra::simpleShellExecute(file, folder, {}, quendra::ShowWindow::shown);
}
