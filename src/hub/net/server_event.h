#pragma once
// The event callback of the message server (the application's
// `onServerEvent`). Clients are named by a 64-bit id that is never reused
// within the process; -1 means "every client" where a target is asked for.
#include <json/value.h>

#include <cstdint>
#include <functional>
#include <string>

using ClientId = int64_t;
constexpr ClientId kAllClients = -1;

enum ServerEventType {
    kServerEventConnected = 0,  // handshake done: className "" and an empty-string message
    kServerEventRemoved = 1,    // connection removed: peerAddress is null
    kServerEventMessage = 2,    // a message arrived from a registered client
};

// Called without any server lock held: connected and message events on the
// client's receive thread (which it may block), removed events on the
// keep-alive thread. `peerAddress` is the dotted IPv4 address or null.
// `payload` stays valid for the call only. The return value is ignored.
using ServerEventCallback =
    std::function<int(ClientId client, const char* peerAddress, const std::string& className,
                      const Json::Value& message, const char* payload, int payloadLength,
                      int eventType, void* user)>;

// The UDP recorder commands "start-record" (start true, client voice off)
// and "stop-record"; called on the UDP thread.
using RecorderCommand = std::function<void(bool start, void* user)>;
