// The client list of MessageServer: broadcasts, queries, removal and the
// handshake handled on the receive threads.
#include "hub/net/message_server.h"

#include "capture/common/clock.h"
#include "hub/net/client_info.h"
#include "hub/net/packet_reader.h"
#include "platform/logger.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>

namespace {

constexpr int kDisconnectAllPollMs = 5;
// disconnectAll runs on the UI thread; the keep-alive thread removes the
// closed connections within about 1.1 s, so 3 s is ample and a receive
// thread stuck in a handler cannot hang the UI.
constexpr int64_t kDisconnectAllLimitMs = 3000;

// Log copy of text that came from a client: control characters replaced,
// length bounded.
std::string printable(const std::string& text)
{
    std::string out = text.substr(0, 256);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

}  // namespace

void MessageServer::broadcastMessage(const std::string& className, const Json::Value& message, const void* payload,
                                     int payloadLength, ClientId target)
{
    std::shared_ptr<MyBuffer> frame = packMessage(className, message, payload, payloadLength);
    if (!frame)
        return;
    // Frames of one class keep their order across the send lanes.
    const size_t orderKey = std::hash<std::string>{}(className) | 1;
    MyMutexLocker lock(listLock_);
    for (const std::unique_ptr<ClientSession>& c : clients_) {
        if (c->closed || (target != kAllClients && c->clientId != target))
            continue;
        c->enqueue(frame, config_.sendQueueLimitBytes, orderKey);
        if (target != kAllClients)
            break;
    }
}

int MessageServer::broadcastLiveFrame(const std::string& className, const Json::Value& message, const void* payload,
                                      int payloadLength, LiveFrameKind kind)
{
    std::shared_ptr<MyBuffer> frame = packMessage(className, message, payload, payloadLength);
    if (!frame)
        return 0;
    int began = 0;
    MyMutexLocker lock(listLock_);
    for (const std::unique_ptr<ClientSession>& c : clients_)
        if (!c->closed && c->enqueueLive(frame, kind, config_.livePacketLimitBytes, config_.sendQueueLimitBytes))
            ++began;
    return began;
}

void MessageServer::disconnectAll()
{
    {
        MyMutexLocker lock(listLock_);
        for (const std::unique_ptr<ClientSession>& c : clients_)
            c->closed = true;
        lastDisconnectAll_ = gettime();
        busy_ = true;
    }
    requestSweep();
    const int64_t begin = gettime();
    while (hasRegisteredClient() && gettime() - begin < kDisconnectAllLimitMs)
        sleep2(kDisconnectAllPollMs);
}

std::vector<std::unique_ptr<ClientSession>> MessageServer::removeClosedClients()
{
    // One pass, under the lock the accept thread also takes: a churn leaves
    // thousands closed at once, and one scan of the list per removal would
    // hold the lock for the square of them while their sockets stay open.
    const auto closed = std::stable_partition(clients_.begin(), clients_.end(),
                                              [](const std::unique_ptr<ClientSession>& c) { return !c->closed; });
    std::vector<std::unique_ptr<ClientSession>> gone(std::make_move_iterator(closed),
                                                     std::make_move_iterator(clients_.end()));
    clients_.erase(closed, clients_.end());
    for (const std::unique_ptr<ClientSession>& c : gone)
        if (c->controlling && !c->id.empty()) {
            controllingRegistered_ = false;
            controllingTag_.clear();
            controllingWidth_ = 0;
            controllingHeight_ = 0;
        }
    return gone;
}

void MessageServer::destroyRemoved(std::vector<std::unique_ptr<ClientSession>>& gone)
{
    // Destroyed outside the lock: a receive thread may be waiting for the
    // lock (a handler broadcasting) and is joined here.
    for (std::unique_ptr<ClientSession>& c : gone) {
        c->destroy();
        // Its threads are joined: what it announced no longer changes.
        const bool controlling = c->controlling && !c->id.empty();
        const ClientId client = c->clientId;
        c.reset();
        // Told once its receive thread has ended, so that nothing the client
        // sent is dispatched after the listener let go of its state.
        if (listener_)
            listener_->onRemoved(client, controlling);
    }
}

bool MessageServer::isControllingClient(ClientId client)
{
    MyMutexLocker lock(listLock_);
    for (const std::unique_ptr<ClientSession>& c : clients_)
        if (c->clientId == client)
            return c->controlling && !c->id.empty();
    return false;
}

ClientId MessageServer::controllingClient()
{
    MyMutexLocker lock(listLock_);
    for (const std::unique_ptr<ClientSession>& c : clients_)
        if (c->controlling && !c->id.empty() && !c->closed)
            return c->clientId;
    return -1;
}

bool MessageServer::isRegisteredClient(ClientId client)
{
    MyMutexLocker lock(listLock_);
    for (const std::unique_ptr<ClientSession>& c : clients_)
        if (c->clientId == client)
            return !c->id.empty();
    return false;
}

int64_t MessageServer::msSinceRoomWait(ClientId client)
{
    const int64_t now = gettime();
    MyMutexLocker lock(listLock_);
    for (const std::unique_ptr<ClientSession>& c : clients_)
        if (c->clientId == client)
            return c->msSinceRoomWait(now);
    return -1;
}

bool MessageServer::hasControllingClient() { return controllingRegistered_; }

bool MessageServer::hasRegisteredClient()
{
    MyMutexLocker lock(listLock_);
    for (const std::unique_ptr<ClientSession>& c : clients_)
        if (!c->id.empty())
            return true;
    return false;
}

int MessageServer::getClientAddresses(std::vector<uint32_t>& out)
{
    MyMutexLocker lock(listLock_);
    out.clear();
    for (const std::unique_ptr<ClientSession>& c : clients_)
        if (!c->id.empty())
            out.push_back(c->peerAddress);
    return static_cast<int>(out.size());
}

std::string MessageServer::getControllingTag()
{
    MyMutexLocker lock(listLock_);
    return controllingTag_;
}

bool MessageServer::onFrame(ClientSession& session, const ClientFrame& frame)
{
    const std::string& className = frame.className;
    if (frame.cut && (className.empty() || className == std::string(kMessageClassPrefix) + "MsgClientInfo")) {
        logout("%s a cut frame, dropped: %s", session.peerText.c_str(), printable(className).c_str());
        return true;
    }
    if (className == std::string(kMessageClassPrefix) + "MsgClientInfo")
        return handleClientInfo(session, frame.message);
    bool registered;
    {
        MyMutexLocker lock(listLock_);
        registered = !session.id.empty();
    }
    if (!registered) {
        // Without a login, only clients that announced themselves may drive
        // the machine.
        logout("%s unregistered client, dropped: %s", session.peerText.c_str(), printable(className).c_str());
        return true;
    }
    if (listener_)
        listener_->onMessage(session.clientId,
                             ClientMessage{className, frame.message, frame.payload, frame.payloadLength, frame.cut});
    return !session.stop;
}

bool MessageServer::handleClientInfo(ClientSession& session, const Json::Value& message)
{
    const char* peer = session.peerText.c_str();
    ClientInfo info;
    if (!readClientInfo(message, info)) {
        logout("%s parse buffer failed!!!!!", peer);
        return true;
    }
    bool refused = false;
    {
        MyMutexLocker lock(listLock_);
        if (info.admin) {
            for (const std::unique_ptr<ClientSession>& c : clients_) {
                if (c->controlling && !c->id.empty()) {
                    // A second controller (or the controller announcing
                    // itself again) is refused; the keep-alive thread
                    // removes the connection.
                    logout("%s a controlling client is already registered: closing this connection", peer);
                    session.closed = true;
                    refused = true;
                    break;
                }
            }
        }
        if (info.admin && !refused) {
            if (info.hasTag)
                controllingTag_ = info.tag;
            if (info.hasWidth)
                controllingWidth_ = info.width;
            if (info.hasHeight)
                controllingHeight_ = info.height;
            session.controlling = true;
        }
        if (!refused) {
            session.id = info.id;
            session.registered = !info.id.empty();
            if (session.controlling)
                controllingRegistered_ = !info.id.empty();
        }
    }
    if (refused) {
        requestSweep();
        return false;
    }
    if (!session.registered) {
        // No id: the session stays unregistered and nobody hears of it.
        logout("%s MsgClientInfo without an id: not registered", peer);
        return true;
    }
    if (info.hasFtpUrl) {
        const std::string host = ftpHost(info.ftpUrl);
        if (!host.empty()) {
            logout("%s ftp ip: %s, peer ip: %s", peer, printable(host).c_str(), peer);
            if (host != session.peerText) {
                logout("%s CLIENT IN NAT!!!", peer);
                Json::Value caps(Json::objectValue);
                caps["clientFtpSupported"] = false;
                caps["dataLength"] = 0;
                caps["what"] = 0;
                broadcastMessage(std::string(kMessageClassPrefix) + "MsgCapabilities", caps, nullptr, 0,
                                 session.clientId);
            }
        }
    }
    if (listener_)
        listener_->onConnected(session.clientId, session.peerAddress, isControllingClient(session.clientId));
    return !session.stop;
}
