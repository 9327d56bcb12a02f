#pragma once
// What the settings dialog and its pages need from the running program. The
// program owns the implementation and outlives the dialog. Every call comes
// from the UI thread (unless noted) and returns without waiting on other
// threads.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QWidget;
namespace components {
class HostedNetwork;
}

class SettingsHost {
public:
    virtual ~SettingsHost() = default;

    // The application's server name: "name" of later "MsgServerInfo" replies.
    // Setting it changes the running program at once; it stores nothing.
    virtual std::string serverName() = 0;
    virtual void setServerName(const std::string& name) = 0;

    // The message server's bound address (network order), 0 while it does
    // not run; the machine's IPv4 addresses as the server may bind them.
    virtual uint32_t boundAddress() = 0;
    virtual std::vector<uint32_t> localAddresses() = 0;

    // The peer addresses (network order) of the registered clients, in the
    // server's order.
    virtual std::vector<uint32_t> clientAddresses() = 0;
    // Disconnects every client; returns at once (the work runs on the pool).
    virtual void disconnectAll() = 0;

    // Has the program started again: the process manager is asked (or the
    // program re-executes itself after its shutdown), then the main window
    // is asked to quit, which closes the dialog. Also called from a pool
    // worker (the hosted-address wait): it only spawns and posts.
    virtual void restartProgram() = 0;
    // Switches the desktop's arrow cursor to the settings' choice 0-9.
    virtual void applyCursor(int choice) = 0;
    // Runs `job` on the worker pool.
    virtual void postToPool(std::function<void()> job) = 0;

    // A modal Yes/No question over `parent`; true for Yes.
    virtual bool askYesNo(QWidget* parent, const std::string& text, const std::string& caption) = 0;
    // Opens a file, folder or URL with the desktop's handler (xdg-open),
    // `folder` as working folder. False when nothing could be started.
    virtual bool shellOpen(const std::string& file, const std::string& folder) = 0;
    // The hosted Wi-Fi network; null when the program has none. It outlives
    // the worker pool, so pool jobs may hold it.
    virtual components::HostedNetwork* hostedNetwork() { return nullptr; }
};
