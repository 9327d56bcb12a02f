#pragma once
// The application's listener of the message server: a client finished its
// handshake, a client was removed, a message arrived. Runs on the server's
// threads; it only posts to the main window, reads settings, changes the
// cursor, stops client activity and hands messages to the dispatcher.
#include "hub/net/server_event.h"

#include <atomic>

class ActionHandler;
class MainWindowLink;
struct DispatchTargets;
struct HubComponents;

class HubServerEvents : public ServerEventListener {
public:
    // Every reference outlives the server's threads. `liveVideoSender` is
    // the client that last opened live video (-1 none), written by the
    // dispatcher.
    HubServerEvents(MainWindowLink& link, HubComponents& components, ActionHandler& handler,
                    const DispatchTargets& targets, const std::atomic<int64_t>& liveVideoSender)
        : link_(link), parts_(components), handler_(handler), targets_(targets), liveVideoSender_(liveVideoSender)
    {
    }

    void onConnected(ClientId client, uint32_t peerAddress, bool controlling) override;
    void onRemoved(ClientId client, bool controlling) override;
    void onMessage(ClientId client, const ClientMessage& message) override;

private:
    MainWindowLink& link_;
    HubComponents& parts_;
    ActionHandler& handler_;
    const DispatchTargets& targets_;
    const std::atomic<int64_t>& liveVideoSender_;
};
