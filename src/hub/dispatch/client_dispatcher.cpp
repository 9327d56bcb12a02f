/*
 * Routes a client message to its handler: the class prefix is cut off, the rest is looked up in a
 * table, and the handler's result decides only what is logged. The table is built on first use and
 * constant afterwards, so receive threads share it without a lock. Connection changes pass through
 * to the action handler, and a removal also ends the client's downloads.
 */
#include "hub/dispatch/client_dispatcher.h"

#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/dispatch_family.h"
#include "hub/dispatch/url_download.h"
#include "hub/net/message_server.h"
#include "platform/logger.h"

#include <atomic>

namespace {

const DispatchTable& table()
{
    static const DispatchTable known = [] {
        DispatchTable t;
        addInputMessages(t);
        addMediaMessages(t);
        addToolMessages(t);
        addServiceMessages(t);
        return t;
    }();
    return known;
}

std::atomic<int64_t> g_lastSlideShowStart{0};

}  // namespace

void notCarriedOut(const char* shortClassName)
{
    logout("%s: not carried out, not part of this build", shortClassName);
}

void clientConnected(ActionHandler& handler, ClientId client, uint32_t peerAddress)
{
    handler.clientConnected(client, peerAddress);
}

void clientRemoved(ActionHandler& handler, const DispatchTargets& targets, ClientId client)
{
    handler.clientGone(client);
    if (targets.downloads)
        targets.downloads->endClient(client);
}

bool acceptSlideShowStart(int64_t nowMs)
{
    int64_t last = g_lastSlideShowStart.load();
    // With a last start at 5000, a call at 6000 is refused and one at 6001 accepted. When two
    // threads race, the failed exchange reloads last with the winner's time, and the loop
    // condition then turns the loser away. A spurious failure just tries again.
    while (nowMs - last > 1000) {
        if (g_lastSlideShowStart.compare_exchange_weak(last, nowMs))
            return true;
    }
    return false;
}

bool dispatchClientMessage(const std::string& className, const Json::Value& message, const char* payload,
                           int payloadLength, ClientId client, ActionHandler& handler,
                           const DispatchTargets& targets)
{
    const std::string prefix = kMessageClassPrefix;
    DispatchHandler match = nullptr;
    if (className.compare(0, prefix.size(), prefix) == 0) {
        auto it = table().find(className.substr(prefix.size()));
        if (it != table().end())
            match = it->second;
    }
    if (!match) {
        logout("unknown msg: %s", className.c_str());
        return true;
    }
    try {
        Dispatch d{message, payload, payloadLength, client, handler, targets};
        if (DispatchResult error = match(d))
            logout("%s dropped: field \"%s\" is not %s", className.c_str(), error->field.c_str(),
                   error->expected.c_str());
    } catch (const std::exception& e) {
        logout("%s dropped: %s", className.c_str(), e.what());
    }
    return true;
}
