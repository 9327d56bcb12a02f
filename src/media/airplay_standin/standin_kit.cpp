// The stand-in receiver kit: the wrapper's four exports without any network
// service. Init copies the configuration record and starts one kit thread
// that serves the control socket; every command from the simulated sender
// calls its host slot on that thread, as a real kit's network threads do.
// Kickout and Destroy are recorded and reported to the connected sender.
//
// Threads: the exports from the host's threads (one at a time); the kit
// thread owns the listening and the sender sockets; reports are written
// under writeLock from the calling thread.
#include "media/airplay_standin/standin_protocol.h"
#include "platform/airplay_kit_abi.h"
#include "platform/runtime_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace airplay_standin;

namespace {

// Two locks, because Destroy holds `lock` while it joins the kit thread and that thread still has
// to take writeLock to withdraw senderFd. The kit thread must therefore never take `lock`. Where
// both are needed, `lock` comes first.
struct KitState {
    std::mutex lock;               // running, config
    bool running = false;
    TffReceiverConfig config{};
    std::thread thread;
    int listenFd = -1;
    int wakePipe[2] = {-1, -1};    // the kit thread leaves when it becomes readable
    std::string socketPath;

    std::mutex writeLock;          // senderFd writes and its replacement
    int senderFd = -1;
};

// Built on the first call, so the exports and the kit thread share one state for the whole
// process.
KitState& kit()
{
    static KitState state;
    return state;
}

// CLOCK_MONOTONIC is common to all processes of the machine, so a sender can compare a report's
// stamp with its own clock. 2 s and 5 ns give 2000000005.
int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void logLine(const TffReceiverCallbacks& c, const char* text)
{
    if (c.log)
        c.log(text);
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a sender that
// has left into a plain false, where SIGPIPE would otherwise end the host process by default.
bool writeAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Fills the whole buffer or returns false. An orderly close by the peer (recv returning 0) counts
// as failure too, even in the middle of a message.
bool readAll(int fd, void* data, size_t size)
{
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Sends one report as a single buffer: header, stamp, body. The header counts the stamp but not
// itself, so a 304-byte Kickout body gives bytes = 312 and 320 bytes on the wire. Without a
// connected sender the report is dropped.
void report(uint32_t type, const void* body, size_t bodyBytes)
{
    KitState& k = kit();
    std::lock_guard<std::mutex> locker(k.writeLock);
    if (k.senderFd < 0)
        return;
    std::vector<uint8_t> message(sizeof(Header) + sizeof(int64_t) + bodyBytes);
    const Header header{type, static_cast<uint32_t>(sizeof(int64_t) + bodyBytes)};
    // Taken under writeLock, so the stamps never run backwards in the order the reports are
    // written.
    const int64_t now = monotonicNs();
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + sizeof header, &now, sizeof now);
    if (bodyBytes)
        std::memcpy(message.data() + sizeof header + sizeof now, body, bodyBytes);
    writeAll(k.senderFd, message.data(), message.size());
}

// SO_PEERCRED gives the user the peer had when it connected. A failed query counts as a foreign
// peer.
bool peerIsUs(int fd)
{
    ucred cred{};
    socklen_t size = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::getuid();
}

// Copied rather than cast, since a field inside the payload need not be aligned for an int32.
int32_t readInt32(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One simulated sender: its commands until it leaves or the kit stops. A
// sender that drops the connection without "gone" is reported gone.
void serveSender(int fd, const TffReceiverCallbacks& c, int wakeFd)
{
    TffSenderRecord record{};
    void* handle = nullptr;
    bool connected = false;
    std::vector<uint8_t> payload;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Looked at before the sender's socket, so a stop wins over commands still queued. The
        // wake byte is left unread on purpose: the pipe stays readable and kitThread's own poll
        // sees it after this function returns.
        if (fds[1].revents)
            break;
        Header header{};
        // The size is checked before the resize below, so a header cannot ask for more than
        // kMaxPayloadBytes of memory.
        if (!readAll(fd, &header, sizeof header) || header.bytes > kMaxPayloadBytes)
            break;
        // One buffer serves all messages. The frame and PCM pointers handed to the slots point
        // into it and are overwritten by the next command, so a slot has to copy what it wants to
        // keep.
        payload.resize(header.bytes);
        if (header.bytes && !readAll(fd, payload.data(), header.bytes))
            break;
        switch (header.type) {
        case kConnect:
            // This break leaves only the switch: a connect of the wrong size, or a second one
            // without "gone" between, is ignored and the connection goes on.
            if (header.bytes != sizeof record || connected)
                break;
            std::memcpy(&record, payload.data(), sizeof record);
            // The handle is whatever the host returns, null included, and goes back unchanged with
            // each later slot call. `connected` is kept apart from it for that reason.
            handle = c.senderConnected ? c.senderConnected(&record) : nullptr;
            connected = true;
            break;
        case kMode:
            if (connected && header.bytes == 4 && c.modeChanged)
                c.modeChanged(handle, readInt32(payload.data()));
            break;
        case kRotation:
            if (connected && header.bytes == 4 && c.rotation)
                c.rotation(handle, readInt32(payload.data()));
            break;
        case kFrame:
            // Strictly greater, so the slot gets at least one frame byte. A payload of 1016 bytes
            // is 16 bytes of fields (stamp at 0, width at 8, height at 12) and a 1000-byte frame.
            if (connected && header.bytes > kFrameFieldsBytes && c.videoFrame) {
                int64_t stamp;
                std::memcpy(&stamp, payload.data(), sizeof stamp);
                c.videoFrame(handle, payload.data() + kFrameFieldsBytes,
                             static_cast<int32_t>(header.bytes - kFrameFieldsBytes), stamp,
                             readInt32(payload.data() + 8), readInt32(payload.data() + 12));
            }
            break;
        case kPcm:
            if (connected && header.bytes > 0 && c.pcm)
                c.pcm(handle, payload.data(), static_cast<int32_t>(header.bytes));
            break;
        case kGone:
            if (connected && c.senderGone)
                c.senderGone(handle);
            // Clearing this lets the same socket connect again, and keeps the call after the loop
            // from reporting the sender gone twice.
            connected = false;
            handle = nullptr;
            break;
        default:
            logLine(c, "stand-in kit: unknown command ignored");
        }
    }
    if (connected && c.senderGone)
        c.senderGone(handle);
}

// Serves senders one after another: while serveSender runs nothing is accepted, and further
// connections wait in the listen backlog. Callbacks and descriptors come in as copies, so the
// thread needs no access to the fields under KitState::lock.
void kitThread(TffReceiverCallbacks callbacks, int listenFd, int wakeFd)
{
    logLine(callbacks, "stand-in kit: waiting for a simulated sender");
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (!peerIsUs(fd)) {
            ::close(fd);
            continue;
        }
        {
            // From here on report can reach this sender from the host's threads.
            std::lock_guard<std::mutex> locker(kit().writeLock);
            kit().senderFd = fd;
        }
        serveSender(fd, callbacks, wakeFd);
        // Held to the end of the loop body, so the descriptor is withdrawn and closed in one step.
        // Otherwise report could write to a closed number, or to one already reused for another
        // file.
        std::lock_guard<std::mutex> locker(kit().writeLock);
        kit().senderFd = -1;
        ::close(fd);
    }
}

// Returns the listening descriptor or -1. `path` is handed back because Destroy needs it to remove
// the socket file.
int openListener(std::string& path)
{
    const std::filesystem::path folder = runtimeFolder();
    if (folder.empty())
        return -1;
    path = (folder / kSocketName).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // >= leaves room for the terminating NUL that the copy below includes.
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    ::unlink(path.c_str());  // a stale socket of an earlier run, in our private folder
    // The socket file is born 0600: no window in which others could connect.
    const mode_t old = ::umask(0177);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(old);
    if (!bound || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

extern "C" {

// Returns 0 when started, 1 when already running, 2 without a control socket and 3 without a wake
// pipe. `running` is set only after the thread exists, so Destroy never joins a thread that was
// not started.
__attribute__((visibility("default"))) int TFFReceiverInit(TffReceiverConfig config)
{
    KitState& k = kit();
    std::lock_guard<std::mutex> locker(k.lock);
    if (k.running)
        return 1;
    k.config = config;
    k.listenFd = openListener(k.socketPath);
    if (k.listenFd < 0) {
        logLine(config.callbacks, "stand-in kit: no control socket");
        return 2;
    }
    if (::pipe2(k.wakePipe, O_CLOEXEC) != 0) {
        ::close(k.listenFd);
        k.listenFd = -1;
        return 3;
    }
    k.thread = std::thread(kitThread, config.callbacks, k.listenFd, k.wakePipe[0]);
    k.running = true;
    return 0;
}

__attribute__((visibility("default"))) int TFFReceiverKickout(const TffSenderRecord* sender)
{
    // Starts zeroed, so a null sender still yields a report of full length. Kickout only reports:
    // the connection stays open, and the sender decides when to leave.
    TffSenderRecord copy{};
    if (sender)
        copy = *sender;
    report(kKickedOut, &copy, sizeof copy);
    return 0;
}

__attribute__((visibility("default"))) int TFFReceiverDestroy(void)
{
    KitState& k = kit();
    std::lock_guard<std::mutex> locker(k.lock);
    if (!k.running)
        return 1;
    // Must come before the wake-up: once the kit thread leaves serveSender it clears senderFd, and
    // the report would be dropped.
    report(kDestroyed, nullptr, 0);
    const char wake = 1;
    (void)!::write(k.wakePipe[1], &wake, 1);
    // Waits for a slot still in progress, and for senderGone if a sender was connected, so it has
    // to be called from a host thread and not from a slot. The descriptors are closed only
    // afterwards, as the thread polls them until it ends.
    k.thread.join();
    ::close(k.listenFd);
    ::close(k.wakePipe[0]);
    ::close(k.wakePipe[1]);
    k.listenFd = k.wakePipe[0] = k.wakePipe[1] = -1;
    ::unlink(k.socketPath.c_str());
    k.running = false;
    return 0;
}

__attribute__((visibility("default"))) int TFFReceiverRepublish(void) { return 0; }

}  // extern "C"
