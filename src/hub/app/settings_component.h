#pragma once
// The settings dialog as the program runs it: one modal SetWnd at a time,
// and what its pages reach of the program (the message server, the worker
// pool, the restart, the cursor, message boxes). Created by the application
// on the UI thread before the server starts; the server's receive threads
// may ask it to close the dialog from then on.
#include "hub/components/room_windows.h"
#include "ui/settings/set_wnd.h"
#include "ui/settings/settings_config.h"
#include "ui/settings_host.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>

class MainWindowLink;
class MessageServer;
class WorkerPool;

class SettingsComponent final : public components::SettingsDialog, private SettingsHost {
public:
    // `requestRestart` asks for the program to start again after it has
    // quit (the process manager, else a re-execution after shutdown).
    SettingsComponent(MessageServer& server, WorkerPool& workers, MainWindowLink& link,
                      std::function<void()> requestRestart, SettingsConfig config);
    ~SettingsComponent() override;

    // UI thread. Runs the dialog until it closes; while it runs, a second
    // call raises it instead.
    void open() override;
    // Any thread. On the UI thread the dialog closes at once, from other
    // threads the close is queued to the UI thread.
    void closeIfOpen() override;
    // UI thread. The open dialog's pages read the server's state again.
    void serverStateChanged() override;

    // The running dialog, null when none (UI thread).
    SetWnd* window() const { return window_.data(); }
    // What the pages reach (for the owner's tests).
    SettingsHost& host() { return *this; }

    // Before the server is destroyed: a disconnect job still queued on the
    // pool then does nothing, and one that runs is waited for.
    void detachServer();
    // The hosted network the pages open; set once before the first open().
    void setHostedNetwork(components::HostedNetwork* network) { hostedNetwork_ = network; }

private:
    // SettingsHost
    std::string serverName() override;
    void setServerName(const std::string& name) override;
    uint32_t boundAddress() override;
    std::vector<uint32_t> localAddresses() override;
    std::vector<uint32_t> clientAddresses() override;
    void disconnectAll() override;
    void restartProgram() override;
    void applyCursor(int choice) override;
    void postToPool(std::function<void()> job) override;
    bool askYesNo(QWidget* parent, const std::string& text, const std::string& caption) override;
    bool shellOpen(const std::string& file, const std::string& folder) override;
    components::HostedNetwork* hostedNetwork() override { return hostedNetwork_; }

    // The server as the pool's jobs see it; null once detached.
    struct ServerSlot {
        std::mutex mutex;
        MessageServer* server = nullptr;
    };

    MessageServer& server_;
    std::shared_ptr<ServerSlot> slot_;
    WorkerPool& workers_;
    MainWindowLink& link_;
    std::function<void()> requestRestart_;
    const SettingsConfig config_;
    // Lives on the UI thread: queued closes run in its context and are
    // dropped with it.
    QObject uiContext_;
    QPointer<SetWnd> window_;
    components::HostedNetwork* hostedNetwork_ = nullptr;
};
