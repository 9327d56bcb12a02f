#include "hub/net/message_server.h"

#include "capture/common/clock.h"
#include "capture/common/framed_packet.h"
#include "hub/net/local_ipv4.h"
#include "hub/net/share_table.h"
#include "platform/logger.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <algorithm>
#include <malloc.h>
#include <map>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Back-to-back connects must not overflow the queue (each overflow costs
// the peer a 1 s SYN retransmit).
constexpr int kListenBacklog = SOMAXCONN;
constexpr int kKeepAlivePeriodMs = 1100;
// A peer that vanished is found within about a minute: unacknowledged data
// fails after 30 s, an idle connection after 15 + 4 * 5 s of probes.
constexpr int kUserTimeoutMs = 30000;
constexpr int kKeepIdleS = 15;
constexpr int kKeepIntervalS = 5;
constexpr int kKeepCount = 4;
constexpr int kBusyPeriodMs = 8000;
// A closed connection is removed within this much, together with those that
// close meanwhile.
constexpr int kRemovalGatherMs = 20;
// Session threads kept parked: the next connection's two threads are ready
// at once; threads of ended sessions park up to the larger count. Receive
// threads are started again when a connection leaves the low mark parked.
constexpr int kSpareSessionThreads = 4;
constexpr int kMaxParkedSessionThreads = 32;
constexpr int kReceiveThreadsLowMark = 1;
// After a trim, the allocator is asked once more to give back what it
// keeps, when the session threads beyond the spares have exited: their last
// frees come as they exit, after their idle limit.
// Connections that stopped leaving for this long: a churn is over, and what
// its sessions left with the allocator is given back.
constexpr int64_t kRemovalsQuietMs = 2000;
constexpr int64_t kTrimAfterThreadsMs =
    std::max(ThreadReserve::kParkedIdleLimit, ReceivePool::kParkedIdleLimit).count() + 2000;

std::atomic<ClientId> g_nextClientId{1};

std::string dottedAddress(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

void setIntOption(int fd, int level, int name, int value)
{
    ::setsockopt(fd, level, name, &value, sizeof value);
}

// `flags` as socket()'s: SOCK_NONBLOCK or none.
int bindSocket(int type, int flags, uint32_t address, uint16_t port)
{
    int fd = ::socket(AF_INET, type | flags | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A restart must bind again while the previous run's connections sit in
    // TIME_WAIT; two live listeners are still refused.
    setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const int error = errno;  // for the caller's message
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// "TCP 198.18.0.1:37373: Address already in use", from errno.
std::string socketError(const char* protocol, uint32_t address, uint16_t port)
{
    const int error = errno;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return std::string(protocol) + " " + text + ":" + std::to_string(port) + ": " + std::strerror(error);
}

// accept() errors that say nothing about the listening socket itself.
bool transientAcceptError(int error)
{
    switch (error) {
    case EAGAIN: case EINTR: case ECONNABORTED: case EPROTO: case EPERM:
    case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET: case EHOSTUNREACH:
    case EOPNOTSUPP: case ENETUNREACH: case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
        return true;
    default:
        return false;
    }
}

}  // namespace

MessageServer::MessageServer() : serverId_(gettime()) {}

MessageServer::~MessageServer() { stop(); }

void MessageServer::setPrimaryScreenSize(int width, int height)
{
    screenSize_ = static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32 | static_cast<uint32_t>(height);
}

bool MessageServer::start(uint32_t& address, uint16_t port)
{
    if (running_)
        return false;
    int queryError = 0;
    const std::vector<LocalIPv4Address> adapters = listLocalIPv4(&queryError);
    if (queryError != 0) {
        startError_ = std::string("the network adapters cannot be listed: ") + std::strerror(queryError);
        return false;
    }
    std::vector<uint32_t> list;
    for (const LocalIPv4Address& a : adapters)
        list.push_back(a.address);
    const uint32_t chosen = chooseBindAddress(list, address);
    if (chosen == 0) {
        startError_ = "no network adapter is up";
        return false;
    }
    for (const LocalIPv4Address& a : adapters) {
        if (a.address == chosen) {
            boundIfindex_ = a.ifindex;
            boundBroadcast_ = a.broadcast;
            break;
        }
    }
    boundAddress_ = chosen;
    port_ = port;

    // Blocking: the listen thread waits in accept() itself, one call a
    // connection; halt() and stop() wake it by shutting the socket down.
    listenFd_ = bindSocket(SOCK_STREAM, 0, chosen, port);
    if (listenFd_ < 0) {
        startError_ = socketError("TCP", chosen, port);
        logout("!!!!!!!!!!!!!!!!socket bind: %d failed!!!!!!!!!!!!!", port);
        boundAddress_ = 0;
        return false;
    }
    // Linux copies these options to every socket that accept() returns: set
    // once here, they cost no calls per connection.
    setIntOption(listenFd_, IPPROTO_TCP, TCP_NODELAY, 1);
    setIntOption(listenFd_, SOL_SOCKET, SO_KEEPALIVE, 1);
    setIntOption(listenFd_, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleS);
    setIntOption(listenFd_, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalS);
    setIntOption(listenFd_, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    setIntOption(listenFd_, IPPROTO_TCP, TCP_USER_TIMEOUT, kUserTimeoutMs);
    ::listen(listenFd_, kListenBacklog);
    // Discovery listens on every address: a socket bound to a unicast
    // address gets no broadcasts on Linux. handleDatagram keeps only what
    // was meant for the bound address.
    udpFd_ = bindSocket(SOCK_DGRAM, SOCK_NONBLOCK, htonl(INADDR_ANY), kDiscoveryPort);
    if (udpFd_ >= 0) {
        setIntOption(udpFd_, IPPROTO_IP, IP_PKTINFO, 1);
        setIntOption(udpFd_, SOL_SOCKET, SO_BROADCAST, 1);
    }
    if (udpFd_ < 0) {
        startError_ = socketError("UDP", htonl(INADDR_ANY), kDiscoveryPort);
        logout("!!!!!!!UDP BIND FAILED!!!!!!!!");
        closeSockets();
        boundAddress_ = 0;
        return false;
    }
    if (!receiveThreads_.start([this](uint64_t client) { serveConnection(client); }, kReceiveThreadsLowMark,
                               kSpareSessionThreads, kMaxParkedSessionThreads)) {
        startError_ = std::string("the receive threads cannot wait for connections: ") + std::strerror(errno);
        closeSockets();
        boundAddress_ = 0;
        return false;
    }
    startError_.clear();
    serverInfoFrame_.reset();  // the address may be another
    frameBudget_ = std::make_unique<FrameBudget>(config_.frameBudgetBytes, config_.frameBudgetPerAddressBytes,
                                                 config_.roomWaitLimitMs);
    stop_ = false;
    halt_ = false;
    running_ = true;
    sessionThreads_.start(kSpareSessionThreads, kMaxParkedSessionThreads);
    udpThread_ = std::thread([this] { udpThread(); });
    listenThread_ = std::thread([this] { tcpListenThread(); });
    onlineThread_ = std::thread([this] { onlineTestThread(); });
    address = chosen;
    return true;
}

void MessageServer::closeSockets()
{
    if (listenFd_ >= 0)
        ::close(listenFd_);
    if (udpFd_ >= 0)
        ::close(udpFd_);
    listenFd_ = udpFd_ = -1;
}

void MessageServer::halt()
{
    halt_ = true;
    stopListening();
}

void MessageServer::stopListening()
{
    // A listening socket shut down for reading leaves the listening state:
    // accept() returns EINVAL at once, and new connections are refused as
    // if it were closed. The number itself is closed by stop(), after the
    // listen thread is gone.
    if (listenFd_ >= 0)
        ::shutdown(listenFd_, SHUT_RDWR);
}

void MessageServer::stop()
{
    stop_ = true;
    stopListening();
    requestSweep();
    if (listenThread_.joinable()) {
        listenThread_.join();
        logout("tcpListenThread...");
    }
    if (onlineThread_.joinable()) {
        onlineThread_.join();
        logout("onlineTestThread...");
    }
    if (udpThread_.joinable()) {
        udpThread_.join();
        logout("udpThread...");
    }
    closeSockets();
    std::vector<std::unique_ptr<ClientSession>> gone;
    {
        MyMutexLocker lock(listLock_);
        gone.swap(clients_);
    }
    while (!gone.empty()) {
        gone.back()->destroy();
        gone.pop_back();
    }
    sessionThreads_.stop();
    receiveThreads_.stop();
    running_ = false;
}

void MessageServer::tcpListenThread()
{
    while (!stop_ && !halt_) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (stop_ || halt_)
                break;  // woken by stopListening
            if (!transientAcceptError(errno)) {
                logout("accept on port %d failed: %s; no more connections are taken", port_, std::strerror(errno));
                break;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                sleep2(100);  // out of descriptors or memory: let removals catch up
            continue;
        }
        acceptClient(fd, peer.sin_addr.s_addr, ntohs(peer.sin_port));
    }
    stopListening();  // after a failure too: peers are refused, not left queued
    logout("listenThread returned");
}

int MessageServer::connectionLimit() const
{
    int limit = config_.maxConnections;
    if (config_.classroomMode)
        limit = std::max(limit, config_.classroomClientLimit + config_.maxUnregistered);
    return limit;
}

bool MessageServer::makeRoomForNewConnection(uint32_t peerAddress)
{
    const int64_t now = gettime();
    const std::string peer = dottedAddress(peerAddress);
    ShareLimits handshakeLimits;
    handshakeLimits.total = size_t(config_.maxUnregistered);
    // When every handshake of the most represented addresses is in its
    // grace (many addresses, one each), a newcomer from a less represented
    // one goes beyond the handshakes' total: what bounds them then is the
    // connections' own total below.
    handshakeLimits.ceiling = size_t(connectionLimit());
    ShareTable handshakes(handshakeLimits);
    std::vector<ClientSession*> handshaking;
    ShareLimits connectionLimits;
    connectionLimits.perAddress = size_t(config_.maxConnectionsPerAddress);
    connectionLimits.total = size_t(connectionLimit());
    ShareTable connections(connectionLimits);
    std::vector<ClientSession*> open;
    std::map<uint32_t, size_t> handshakesAt;
    for (const std::unique_ptr<ClientSession>& c : clients_)
        if (!c->closed && !c->registered)
            ++handshakesAt[c->peerAddress];
    for (const std::unique_ptr<ClientSession>& c : clients_) {
        if (c->closed)
            continue;  // its slot is free already; the sweep removes it
        ShareHolding h = c->holding(now);
        // A handshake in its grace stays, unless its address holds more than
        // the one a phone needs.
        if (!h.registered && handshakesAt[c->peerAddress] > 1)
            h.mayGo = true;
        connections.add(h);
        open.push_back(c.get());
        if (!h.registered) {
            handshakes.add(h);
            handshaking.push_back(c.get());
        }
    }
    // Every connection is a client of its own: no per-client share.
    constexpr int64_t kNewcomer = -1;
    const auto close = [&](ClientSession* c, const char* what, const std::string& why) {
        logout("%s %s: closing %s of %s, quiet %lld ms (%s)", peer.c_str(), what,
               c->registered ? "a registered one" : "a handshake", c->peerText.c_str(),
               static_cast<long long>(now - c->holding(now).quietSinceMs), why.c_str());
        c->markClosed();
    };
    ClientSession* closedHandshake = nullptr;
    if (handshakes.total() >= handshakeLimits.total) {
        ShareAdmission a = handshakes.admit(kNewcomer, peerAddress);
        if (!a.admitted && (a.evict = handshakes.leastUsefulOf(peerAddress)) >= 0) {
            // The newcomer's own address is the most represented: its own
            // oldest handshake gives way, so a flood churns itself.
            a.admitted = true;
            a.why = "its own address holds the most of them";
        }
        if (!a.admitted) {
            logout("%s refused: unregistered connections at their limit (%d), %s", peer.c_str(),
                   config_.maxUnregistered, a.why.c_str());
            return false;
        }
        if (a.evict >= 0) {
            closedHandshake = handshaking[size_t(a.evict)];
            close(closedHandshake, "unregistered connections at their limit", a.why);
        } else {
            logout("%s unregistered connections at their limit (%d): %s", peer.c_str(), config_.maxUnregistered,
                   a.why.c_str());
        }
    }
    if (closedHandshake) {
        // Its slot is free for the connections' share too.
        ShareTable rest(connectionLimits);
        std::vector<ClientSession*> kept;
        for (ClientSession* c : open)
            if (c != closedHandshake) {
                rest.add(c->holding(now));
                kept.push_back(c);
            }
        connections = std::move(rest);
        open.swap(kept);
    }
    const ShareAdmission a = connections.admit(kNewcomer, peerAddress);
    if (!a.admitted) {
        if (connections.ofAddress(peerAddress) >= connectionLimits.perAddress)
            logout("%s refused: %zu connections from this address, the most one address may hold", peer.c_str(),
                   connections.ofAddress(peerAddress));
        else
            logout("%s refused: %zu connections open, the most at once (%s)", peer.c_str(), connections.total(),
                   a.why.c_str());
        return false;
    }
    if (a.evict >= 0)
        close(open[size_t(a.evict)], "connections at their share", a.why);
    return true;
}

void MessageServer::acceptClient(int fd, uint32_t peerAddress, uint16_t peerPort)
{
    // "MsgServerInfo" is the first frame the client gets. It is written on
    // this thread at once, as soon as the connection has room, and the
    // session is made after: the new socket's buffer is empty and takes its
    // few hundred bytes whole, so the handshake waits for no thread and no
    // set-up; what the socket did not take is queued for the send thread.
    // Written under the list lock as the connection is listed, so that no
    // broadcast or keep-alive word can come before it, and a client that has
    // read it is sure to get every later broadcast.
    const std::shared_ptr<MyBuffer> info = serverInfoFrame();
    bool wakeSweep;
    {
        MyMutexLocker lock(listLock_);
        if (!makeRoomForNewConnection(peerAddress)) {
            ::close(fd);
            return;
        }
        int done = 0;
        if (info) {
            const ssize_t sent = ::send(fd, info->getBuffer(), size_t(info->getLen()), MSG_DONTWAIT | MSG_NOSIGNAL);
            done = sent > 0 ? int(sent) : 0;
        }
        // The socket options come from the listening socket (see start).
        auto session = std::make_unique<ClientSession>(static_cast<FrameHandler&>(*this), *frameBudget_, fd,
                                                       peerAddress, peerPort, g_nextClientId++,
                                                       config_.frameStallTimeoutMs);
        // Watched under the lock: the thread that the first bytes wake finds
        // the session listed (serveConnection waits for the lock). A session
        // that cannot be watched is dropped (its destructor closes it).
        if (!session->startThreads(sessionThreads_, receiveThreads_))
            return;
        if (info && done < info->getLen())
            session->enqueue(std::make_shared<MyBuffer>(info->getBuffer() + done, info->getLen() - done),
                             config_.sendQueueLimitBytes);
        // The keep-alive thread sweeps at least every keep-alive period; it
        // needs waking only for a registration deadline before its next sweep.
        const int64_t dueAt = sweepDueAt_;
        wakeSweep = dueAt == 0 || session->connectedAt + config_.registrationTimeoutMs < dueAt;
        clients_.push_back(std::move(session));
    }
    if (wakeSweep)
        requestSweep();
}

void MessageServer::serveConnection(uint64_t client)
{
    ClientSession* session = nullptr;
    {
        MyMutexLocker lock(listLock_);
        for (const std::unique_ptr<ClientSession>& c : clients_) {
            if (static_cast<uint64_t>(c->clientId) == client) {
                if (c->beginReceive())
                    session = c.get();
                break;
            }
        }
    }
    // Once claimed, the session is destroyed only after receive() returned.
    if (session)
        session->receive();
}

void MessageServer::requestSweep()
{
    {
        std::lock_guard<std::mutex> lock(sweepLock_);
        sweepRequested_ = true;
    }
    sweepWake_.notify_one();
}

void MessageServer::requestRemoval()
{
    if (removalPending_.exchange(true))
        return;
    {
        std::lock_guard<std::mutex> lock(sweepLock_);
        removalRequested_ = true;
    }
    sweepWake_.notify_one();
}

void MessageServer::onSessionClosed(ClientSession&) { requestRemoval(); }

FrameLimits MessageServer::limitsFor(const ClientSession& session)
{
    FrameLimits limits;
    if (!session.registered)
        limits.maxTotal = config_.unregisteredFrameLimitBytes;
    return limits;
}

// Sweeps every keep-alive period, at the earliest registration deadline or
// busy period's end, at once when asked (a refusal, disconnectAll, stop), and
// kRemovalGatherMs after the first close that asked for a removal.
void MessageServer::onlineTestThread()
{
    int64_t due = 0;
    for (;;) {
        waitForSweep(due);
        if (stop_)
            return;
        due = sweep(gettime());
    }
}

void MessageServer::waitForSweep(int64_t due)
{
    std::unique_lock<std::mutex> lock(sweepLock_);
    int64_t removalAt = 0;
    for (;;) {
        if (stop_ || sweepRequested_)
            break;
        const int64_t now = gettime();
        if (removalRequested_ && removalAt == 0)
            removalAt = now + kRemovalGatherMs;
        const int64_t wakeAt = removalAt != 0 ? std::min(due, removalAt) : due;
        if (now >= wakeAt)
            break;
        sweepWake_.wait_for(lock, std::chrono::milliseconds(wakeAt - now));
    }
    sweepRequested_ = false;
    removalRequested_ = false;
    // Closes from here on are not sure to be seen by this sweep: they ask again.
    removalPending_ = false;
}

void MessageServer::trimWhenIdle(int64_t now, bool someRemoved)
{
    bool idle = true;
    {
        MyMutexLocker lock(listLock_);
        for (const std::unique_ptr<ClientSession>& c : clients_)
            idle = idle && !c->frameInProgress();
    }
    if (someRemoved) {
        lastRemovalAt_ = now;
        trimAfterRemovals_ = true;
    }
    // What the allocator kept of the sessions' frames, queues and messages
    // goes back to the system when the hub is idle (no frame arriving):
    // once connections stopped leaving for kRemovalsQuietMs (after a churn,
    // whoever stays connected), and again when the idle session threads have
    // exited with their last frees; and after large headers' trees went
    // back. Never per frame or per connection: a trim costs every thread of
    // the allocator.
    if (!idle)
        return;
    if (trimAfterRemovals_ && now - lastRemovalAt_ >= kRemovalsQuietMs) {
        trimAfterRemovals_ = false;
        malloc_trim(0);
        trimAgainAt_ = now + kTrimAfterThreadsMs;
        largeTreesFreed_ = false;
    } else if (trimAgainAt_ != 0 && now >= trimAgainAt_) {
        trimAgainAt_ = 0;
        malloc_trim(0);
    } else if (largeTreesFreed_.exchange(false)) {
        malloc_trim(0);
    }
}

int64_t MessageServer::sweep(int64_t now)
{
    std::vector<std::unique_ptr<ClientSession>> gone;
    int64_t due = 0;
    auto dueAt = [&due](int64_t t) { due = due == 0 ? t : std::min(due, t); };
    {
        MyMutexLocker lock(listLock_);
        const bool keepAlive = now >= nextKeepAliveAt_;
        for (const std::unique_ptr<ClientSession>& c : clients_) {
            // A registered client is never closed for being quiet: a peer
            // that vanished is found by the socket's keep-alive probes and
            // user time-out (see acceptClient).
            if (!c->closed && !c->registered && now - c->connectedAt >= config_.registrationTimeoutMs) {
                logout("%s did not register within %d ms, closing", c->peerText.c_str(), config_.registrationTimeoutMs);
                c->closed = true;
            }
            if (c->closed)
                continue;
            if (keepAlive && c->queueEmpty())
                c->enqueue(keepAliveFrame(), config_.sendQueueLimitBytes);
            if (!c->registered)
                dueAt(c->connectedAt + config_.registrationTimeoutMs);
        }
        if (keepAlive)
            nextKeepAliveAt_ = now + kKeepAlivePeriodMs;
        dueAt(nextKeepAliveAt_);
        sweepDueAt_ = due;
        gone = removeClosedClients();
    }
    const bool someRemoved = !gone.empty();
    destroyRemoved(gone);
    trimWhenIdle(now, someRemoved);
    if (busy_) {
        if (now - lastDisconnectAll_ > kBusyPeriodMs)
            busy_ = false;
        else
            dueAt(lastDisconnectAll_ + kBusyPeriodMs + 1);
    }
    return due;
}
