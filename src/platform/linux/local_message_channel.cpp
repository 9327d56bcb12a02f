/*
 * Passes small messages between processes over Unix stream sockets in the runtime folder, one
 * record per connection. A sender connects, writes a fixed header and optional data, then waits
 * for a one-byte acknowledgement. The server has one thread that polls the listening socket, a
 * wake pipe and the connected peers; a peer goes through acceptPeer, readPeer, checkHeader and
 * deliver, and is then closed. The receiver runs on that same thread after the acknowledgement, so
 * a sender learns that its message was taken, not that it was handled.
 */
#include "platform/local_message_channel.h"
#include "platform/caught_exception.h"
#include "platform/runtime_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <ctime>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

// The record layout is in the header (kLocalRecordHeaderBytes).
namespace {

constexpr char kMagic[4] = {'Q', 'V', 'W', 'M'};
constexpr size_t kHeaderSize = kLocalRecordHeaderBytes;
// The sender's wait for each part of its own exchange.
constexpr int kReadTimeoutMs = 2000;
// A peer must deliver its whole record (at most 64 KiB from this machine)
// within this time of connecting.
constexpr int64_t kPeerDeadlineMs = 2000;
// Peers being read at once; a newer one closes the oldest.
constexpr size_t kMaxPeers = 16;

// Deadlines use the monotonic clock, so setting the system time neither shortens nor extends them.
// 5 s and 250,000,000 ns give 5250.
int64_t monotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Fills exactly n bytes or fails. The timeout starts afresh for each wait, so it bounds one
// silence, not the whole read.
bool readAll(int fd, void* buffer, size_t n)
{
    auto* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, kReadTimeoutMs) <= 0)
            return false;
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const void* buffer, size_t n)
{
    auto* p = static_cast<const uint8_t*>(buffer);
    while (n > 0) {
        // A stream socket may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a
        // vanished peer into an error return; a SIGPIPE would end the process by default.
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Refuses an empty path, which is how localChannelPath reports failure, and one that would leave
// no room for the final zero that the memset provides.
bool fillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

}  // namespace

// Reads fields in the machine's own byte order, as both ends run on one machine; the last one ends
// at byte 32. On refusal `out` is untouched, but dataLength may already be overwritten.
bool decodeLocalRecordHeader(const uint8_t* header, const std::set<int>& accepted, LocalMessage& out,
                             uint32_t& dataLength)
{
    if (std::memcmp(header, kMagic, 4) != 0)
        return false;
    LocalMessage m;
    int32_t message;
    std::memcpy(&message, header + 4, 4);
    std::memcpy(&m.wParam, header + 8, 8);
    std::memcpy(&m.lParam, header + 16, 8);
    std::memcpy(&m.dwData, header + 24, 4);
    std::memcpy(&dataLength, header + 28, 4);
    m.message = message;
    // The length is checked here, before readPeer makes room for the data. Only WM_COPYDATA may
    // carry any.
    if (!accepted.count(m.message) || dataLength > kMaxCopyDataBytes
        || (m.message != WM_COPYDATA && dataLength != 0))
        return false;
    if (m.message != WM_COPYDATA)
        m.dwData = 0;
    out = std::move(m);
    return true;
}

// With neither slash nor dot allowed, a name cannot point outside the runtime folder. The cast
// matters because isalnum is undefined for negative char values.
bool validChannelName(const std::string& name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '{' && c != '}' && c != '-' && c != '_')
            return false;
    return true;
}

std::string localChannelPath(const std::string& name)
{
    std::filesystem::path folder = runtimeFolder();
    if (folder.empty() || !validChannelName(name))
        return {};
    return (folder / ("Quorvane3-" + name + ".sock")).string();
}

std::string localChannelPath(uint32_t id)
{
    std::filesystem::path folder = runtimeFolder();
    if (folder.empty())
        return {};
    return (folder / ("Quorvane3-" + std::to_string(id) + ".sock")).string();
}

LocalMessageServer::LocalMessageServer(std::set<int> acceptedMessages, Receiver receiver)
    : accepted_(std::move(acceptedMessages)), receiver_(std::move(receiver)) {}

LocalMessageServer::~LocalMessageServer() { stop(); }

bool LocalMessageServer::start(uint32_t id)
{
    if (thread_ || id == 0)
        return false;
    return startAt(localChannelPath(id));
}

bool LocalMessageServer::start(const std::string& name)
{
    if (thread_ || !validChannelName(name))
        return false;
    return startAt(localChannelPath(name));
}

// The thread starts last because run() uses both the listening socket and the wake pipe. The old
// socket file has to go first, as bind fails on an existing path.
bool LocalMessageServer::startAt(const std::string& path)
{
    path_ = path;
    sockaddr_un address{};
    if (!fillAddress(path_, address))
        return false;
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return false;
    ::unlink(path_.c_str());  // a dead instance's socket; the runtime folder is ours alone
    // chmod sits between bind and listen: nobody can connect until listen, so the wider default
    // mode never admits a peer.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::chmod(path_.c_str(), 0600) != 0 || ::listen(listenFd_, 8) != 0
        || ::pipe2(wakeFd_, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    thread_ = startThread([this] { run(); }, "local messages: the server thread");
    return true;
}

// The byte in the pipe ends run()'s poll, and the descriptors are closed only after the thread has
// finished using them. Calling this from the receiver would make the server thread wait for
// itself.
void LocalMessageServer::stop()
{
    if (!thread_)
        return;
    char wake = 1;
    ssize_t ignored = ::write(wakeFd_[1], &wake, 1);
    (void)ignored;
    waitForEvent(thread_, kInfiniteWait);
    ::close(listenFd_);
    ::close(wakeFd_[0]);
    ::close(wakeFd_[1]);
    listenFd_ = wakeFd_[0] = wakeFd_[1] = -1;
    ::unlink(path_.c_str());
}

// Each round drops expired peers, sleeps until the nearest deadline or an event, reads from the
// ready peers and then accepts a new one. The peer list is local to this thread and needs no lock.
void LocalMessageServer::run()
{
    std::vector<Peer> peers;
    std::vector<pollfd> fds;
    for (;;) {
        const int64_t now = monotonicMs();
        int timeoutMs = -1;
        for (auto it = peers.begin(); it != peers.end();) {
            if (now >= it->deadlineMs) {
                ++refused_;  // too slow: its record is not taken
                ::close(it->fd);
                it = peers.erase(it);
                continue;
            }
            const int left = static_cast<int>(it->deadlineMs - now);
            // The shortest remaining time wins: peers with 1500 and 300 ms left give a 300 ms
            // poll. Without peers it stays at -1, an unlimited wait.
            timeoutMs = timeoutMs < 0 ? left : std::min(timeoutMs, left);
            ++it;
        }
        fds.clear();
        fds.push_back({listenFd_, POLLIN, 0});
        fds.push_back({wakeFd_[0], POLLIN, 0});
        // Peer i sits at fds[i + 2], after the two fixed entries; the loop below relies on this.
        for (const Peer& peer : peers)
            fds.push_back({peer.fd, POLLIN, 0});
        int r = ::poll(fds.data(), fds.size(), timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (fds[1].revents & POLLIN))
            break;
        // From the back, so erasing keeps the earlier indices valid.
        for (size_t i = peers.size(); i-- > 0;) {
            // Hang-ups and errors count too, not just POLLIN: readPeer's read then finds out what
            // happened.
            if (fds[i + 2].revents == 0)
                continue;
            if (readPeer(peers[i]) == PeerState::finished) {
                ::close(peers[i].fd);
                peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // Accepting comes after the reads because acceptPeer can add and erase peers, which would
        // break their match with fds.
        if (fds[0].revents & POLLIN)
            acceptPeer(peers);
    }
    for (const Peer& peer : peers)
        ::close(peer.fd);
}

void LocalMessageServer::acceptPeer(std::vector<Peer>& peers)
{
    // Non-blocking, so that a peer which stops halfway through its record cannot stall the thread
    // in read.
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;  // transient accept errors do not end the loop
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies these credentials, not the peer. Only processes of the same user get
    // through.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        ++refused_;
        ::close(fd);
        return;
    }
    if (peers.size() >= kMaxPeers) {
        // The oldest unfinished peer gives way: a crowd of slow peers cannot
        // keep a new one out.
        ++refused_;
        ::close(peers.front().fd);
        // The front is the oldest, since peers are appended at the back and erasing keeps their
        // order.
        peers.erase(peers.begin());
    }
    Peer added;
    added.fd = fd;
    added.deadlineMs = monotonicMs() + kPeerDeadlineMs;
    added.expected = kHeaderSize;
    added.record.reserve(kHeaderSize);
    peers.push_back(std::move(added));
}

// Reads until the socket has no more to give or the record is settled. The record is grown to its
// expected size for the read, then trimmed to what arrived: with 10 of 32 bytes held, a read of 5
// leaves 15.
LocalMessageServer::PeerState LocalMessageServer::readPeer(Peer& peer)
{
    for (;;) {
        const size_t have = peer.record.size();
        peer.record.resize(peer.expected);
        const ssize_t r = ::read(peer.fd, peer.record.data() + have, peer.expected - have);
        peer.record.resize(have + static_cast<size_t>(std::max<ssize_t>(r, 0)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return PeerState::reading;
        if (r <= 0) {
            ++refused_;  // gone, or broken, before its record was complete
            return PeerState::finished;
        }
        if (peer.record.size() < peer.expected)
            continue;
        // Equal sizes mean the header has just been completed. With 100 data bytes checkHeader
        // raises `expected` from 32 to 132 and reading goes on; without data it stays at 32 and
        // the record is delivered at once.
        if (peer.expected == kHeaderSize) {
            if (!checkHeader(peer)) {
                ++refused_;
                return PeerState::finished;
            }
            if (peer.expected > kHeaderSize)
                continue;
        }
        deliver(peer);
        return PeerState::finished;
    }
}

bool LocalMessageServer::checkHeader(Peer& peer)
{
    LocalMessage m;
    uint32_t dataLength = 0;
    if (!decodeLocalRecordHeader(peer.record.data(), accepted_, m, dataLength))
        return false;
    peer.expected = kHeaderSize + dataLength;
    return true;
}

// The acknowledgement goes out before the receiver runs, so a slow or throwing receiver does not
// use up the sender's waiting time.
void LocalMessageServer::deliver(const Peer& peer)
{
    LocalMessage m;
    uint32_t dataLength = 0;
    decodeLocalRecordHeader(peer.record.data(), accepted_, m, dataLength);  // checked by checkHeader
    m.data.assign(peer.record.begin() + kHeaderSize, peer.record.end());
    // One byte into an empty socket buffer: it never waits.
    const uint8_t ack = 1;
    ssize_t ignored = ::send(peer.fd, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
    try {
        receiver_(m);
    } catch (...) {
        // The server's thread goes on with the next message.
        logCaughtException("local messages: the receiver");
    }
}

namespace {

// Failures up to and including connect give nobodyListens. Later ones give noAnswer, and then the
// listener may still have taken the message, so sending it again can deliver it twice.
LocalDelivery deliverTo(const std::string& path, const LocalMessage& message)
{
    if (message.data.size() > kMaxCopyDataBytes)
        return LocalDelivery::nobodyListens;
    sockaddr_un address{};
    if (!fillAddress(path, address))
        return LocalDelivery::nobodyListens;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return LocalDelivery::nobodyListens;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return LocalDelivery::nobodyListens;
    }
    // Each wait for the listener is bounded (kReadTimeoutMs): a hung peer
    // must not hold up the sender.
    timeval limit{kReadTimeoutMs / 1000, (kReadTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // The offsets must match those in decodeLocalRecordHeader.
    uint8_t header[kHeaderSize];
    int32_t number = message.message;
    uint32_t dataLength = static_cast<uint32_t>(message.data.size());
    std::memcpy(header, kMagic, 4);
    std::memcpy(header + 4, &number, 4);
    std::memcpy(header + 8, &message.wParam, 8);
    std::memcpy(header + 16, &message.lParam, 8);
    std::memcpy(header + 24, &message.dwData, 4);
    std::memcpy(header + 28, &dataLength, 4);
    bool ok = writeAll(fd, header, sizeof header)
              && (dataLength == 0 || writeAll(fd, message.data.data(), dataLength));
    uint8_t ack = 0;
    ok = ok && readAll(fd, &ack, 1) && ack == 1;
    ::close(fd);
    return ok ? LocalDelivery::taken : LocalDelivery::noAnswer;
}

}  // namespace

bool sendLocalMessage(uint32_t id, const LocalMessage& message)
{
    if (id == 0)
        return false;
    return sendLocalMessageTo(localChannelPath(id), message);
}

// An invalid name becomes an empty path, which deliverTo refuses, so the result is false.
bool sendLocalMessage(const std::string& name, const LocalMessage& message)
{
    return sendLocalMessageTo(localChannelPath(name), message);
}

bool sendLocalMessageTo(const std::string& path, const LocalMessage& message)
{
    return deliverTo(path, message) == LocalDelivery::taken;
}

// Unlike sendLocalMessage, tells the caller whether nobody was listening or the answer failed to
// come.
LocalDelivery deliverLocalMessage(uint32_t id, const LocalMessage& message)
{
    if (id == 0)
        return LocalDelivery::nobodyListens;
    return deliverTo(localChannelPath(id), message);
}
