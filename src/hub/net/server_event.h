#pragma once
// What the message server reports to its owner. Clients are named by a
// 64-bit id that is never reused within the process; -1 means "every
// client" where a target is asked for.
#include <json/value.h>

#include <cstdint>
#include <functional>
#include <string>

using ClientId = int64_t;
constexpr ClientId kAllClients = -1;

// One message of a registered client. Everything it points to stays valid
// for the call only.
struct ClientMessage {
    const std::string& className;
    const Json::Value& message;  // always an object
    const char* payload;         // the frame's binary data, null when none
    int payloadLength;
    // The frame waited for room in the hub past its deadline and its payload
    // was dropped (payload null): the message is there for its failure
    // answer, not to be carried out.
    bool cut = false;
};

// The server's events. Called without any server lock held; a listener may
// block its calling thread but must not call MessageServer::stop or
// destroy a session from it.
class ServerEventListener {
public:
    virtual ~ServerEventListener() = default;

    // A client finished its handshake ("MsgClientInfo" registered it).
    // `peerAddress` in network order; `controlling` when it became the
    // controlling client. The client's receive thread.
    virtual void onConnected(ClientId client, uint32_t peerAddress, bool controlling) = 0;
    // A connection was destroyed: its threads have ended, none of its
    // messages comes any more. `controlling` when it was the registered
    // controlling client. The keep-alive thread.
    virtual void onRemoved(ClientId client, bool controlling) = 0;
    // A message of a registered client. The client's receive thread.
    virtual void onMessage(ClientId client, const ClientMessage& message) = 0;
};

// The UDP recorder commands "start-record" (true, client voice off) and
// "stop-record" (false); called on the UDP thread.
using RecorderCommand = std::function<void(bool start)>;
