#include "hub/net/packet_reader.h"

#include "capture/common/clock.h"
#include "capture/common/framed_packet.h"
#include "platform/logger.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>

namespace {

// Header fields must be strings; a message object must be an object (the
// handlers read members from it, and jsoncpp throws on member access of
// anything else).
bool unpackHeader(const Json::Value& header, ClientFrame& frame, const FrameLimits& limits)
{
    if (!header.isObject())
        return false;
    const Json::Value& className = header["className"];
    const Json::Value& msgJson = header["msgJson"];
    if (!className.isString() || !msgJson.isString())
        return false;
    const std::string text = msgJson.asString();
    if (countJsonValues(text.data(), text.size(), limits.maxJsonValues) > limits.maxJsonValues)
        return false;
    Json::Value message;
    if (!parseJsonText(text.data(), text.size(), message) || !message.isObject())
        return false;
    frame.className = className.asString();
    frame.message = std::move(message);
    return true;
}

// The receive side of one connection's socket for one frame: reads what is
// there, and waits in poll only when nothing is, under the watch's
// deadlines.
class Receiver {
public:
    enum class Got { bytes, ended, failed, stalled, trickled };

    Receiver(int fd, FrameStorage& storage, ReceiveWatch* watch) : fd_(fd), storage_(storage), watch_(watch) {}

    // Reads at most `room` bytes into `out`; `got` is how many. `inFrame`:
    // a frame has begun, its stall deadline and progress floor run;
    // otherwise the connection is between frames and may give back its
    // storage while quiet.
    Got receive(char* out, size_t room, bool inFrame, size_t& got)
    {
        for (;;) {
            const ssize_t r = ::recv(fd_, out, room, MSG_DONTWAIT);
            if (r > 0) {
                got = static_cast<size_t>(r);
                stallFrom_ = gettime();
                if (!inFrame)
                    progressFrom_ = stallFrom_;
                if (watch_)
                    watch_->lastByteAt.store(stallFrom_, std::memory_order_relaxed);
                return Got::bytes;
            }
            if (r == 0)
                return Got::ended;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return Got::failed;
            int timeoutMs = -1;
            bool idleWait = false;
            if (inFrame && watch_) {
                const int64_t now = gettime();
                if (watch_->frameStallMs > 0) {
                    const int64_t left = stallFrom_ + watch_->frameStallMs - now;
                    if (left <= 0)
                        return Got::stalled;
                    timeoutMs = static_cast<int>(left);
                }
                if (const int64_t check = nextProgressCheck(now); check >= 0) {
                    if (check == 0)
                        return Got::trickled;
                    timeoutMs = timeoutMs < 0 ? int(check) : std::min(timeoutMs, int(check));
                }
            } else if (!inFrame && watch_ && watch_->idleReleaseMs > 0 && storage_.holdsMoreThanIdle()) {
                timeoutMs = watch_->idleReleaseMs;
                idleWait = true;
            }
            pollfd p{fd_, POLLIN, 0};
            const int n = ::poll(&p, 1, timeoutMs);
            if (n < 0 && errno != EINTR)
                return Got::failed;
            if (n > 0 && (p.revents & POLLNVAL))
                return Got::failed;
            if (n == 0 && idleWait)
                storage_.giveBackIdle();
        }
    }
    // A wait that was not the peer's (room in the budget) restarts the
    // stall deadline and the progress window.
    void restartStall() { stallFrom_ = progressFrom_ = gettime(); }
    int64_t lastByteAt() const { return stallFrom_; }

private:
    // -1: no floor; 0: the frame trickles below it now; else the ms until
    // it is looked at again.
    int64_t nextProgressCheck(int64_t now) const
    {
        const int64_t window = watch_->progressWindowMs;
        if (watch_->progressFloorBytesPerSecond == 0 || window <= 0)
            return -1;
        const int64_t graceLeft = progressFrom_ + window - now;
        if (graceLeft > 0)
            return graceLeft;
        if (watch_->received.below(watch_->progressFloorBytesPerSecond, now, window))
            return 0;
        return RateWindow::kBucketMs - now % RateWindow::kBucketMs;
    }

    const int fd_;
    FrameStorage& storage_;
    ReceiveWatch* const watch_;
    int64_t stallFrom_ = 0;
    int64_t progressFrom_ = 0;  // the frame's first byte, or the end of its last wait for room
};

// The next capacity of a frame's storage that holds `have` of its `total`
// bytes and is full: the whole frame when it fits the standing part, else
// the standing part first, then twice what arrived, never past the frame
// (what is charged follows the bytes, see FrameStorage::admit).
size_t nextStorage(size_t have, uint32_t total)
{
    if (total <= kStandingFrameBytes)
        return total;
    if (have < kStandingFrameBytes)
        return kStandingFrameBytes;
    return std::min<size_t>(total, 2 * have);
}

// A frame given up on: stalled (no byte for the stall deadline) or
// trickling below the progress floor.
void logStall(const char* peer, const ReceiveWatch* watch, Receiver::Got g, size_t have, uint32_t total)
{
    if (g == Receiver::Got::stalled)
        logout("%s frame stalled: no byte for %d ms after %zu of %u bytes, closing", peer, watch->frameStallMs, have,
               total);
    else
        logout("%s frame trickled: fewer than %llu bytes a second over %lld ms after %zu of %u bytes, closing", peer,
               static_cast<unsigned long long>(watch->progressFloorBytesPerSecond),
               static_cast<long long>(watch->progressWindowMs), have, total);
}

bool givenUp(Receiver::Got g) { return g == Receiver::Got::stalled || g == Receiver::Got::trickled; }

// Counts `n` bytes of a frame that is not a keep-alive word.
void countReceived(ReceiveWatch* watch, size_t n)
{
    if (watch && n > 0)
        watch->received.add(n, gettime());
}

// The frame waited for room past the budget's deadline: its header is read
// from what arrived (when whole), the storage it held goes back, and the
// rest of its bytes are read and dropped, so that the connection goes on
// with the next frame and the sender can be told.
FrameStatus cutFrame(Receiver& rx, const char* peer, FrameStorage& storage, ClientFrame& frame, size_t have,
                     uint32_t total, const FrameLimits& limits, ReceiveWatch* watch)
{
    logout("%s frame of %u bytes cut after %zu bytes: no room came among the frames still arriving; its bytes are "
           "dropped",
           peer, total, have + kFrameWordBytes);
    if (have >= size_t(kFrameWordBytes)) {
        const char* data = storage.data();
        const uint32_t headerLength = readFrameWord(data);
        Json::Value header;
        if (headerLength <= total - kFrameWordBytes && kFrameWordBytes + size_t(headerLength) <= have &&
            headerLength <= limits.maxHeaderBytes &&
            countJsonValues(data + kFrameWordBytes, headerLength, limits.maxJsonValues) <= limits.maxJsonValues &&
            parseJsonText(data + kFrameWordBytes, headerLength, header) && unpackHeader(header, frame, limits))
            frame.headerBytes = headerLength;
    }
    frame.cut = true;
    storage.keepAfterFrame();
    char drop[16 * 1024];
    size_t left = total - have;
    while (left > 0) {
        size_t n = 0;
        const Receiver::Got g = rx.receive(drop, std::min(left, sizeof drop), true, n);
        if (givenUp(g)) {
            logStall(peer, watch, g, total - left, total);
            return FrameStatus::closed;
        }
        if (g != Receiver::Got::bytes)
            return FrameStatus::closed;
        countReceived(watch, n);
        left -= n;
    }
    return FrameStatus::cut;
}

FrameStatus readFrame(int fd, const char* peer, FrameStorage& storage, ClientFrame& frame, int64_t* lastReceive,
                      const FrameLimits& limits, ReceiveWatch* watch)
{
    Receiver rx(fd, storage, watch);
    unsigned char word[kFrameWordBytes];
    size_t got = 0;
    while (got < size_t(kFrameWordBytes)) {
        size_t n = 0;
        const Receiver::Got g = rx.receive(reinterpret_cast<char*>(word) + got, kFrameWordBytes - got, got > 0, n);
        if (givenUp(g)) {
            logStall(peer, watch, g, got, 0);
            return FrameStatus::closed;
        }
        if (g != Receiver::Got::bytes) {
            logout("%s TcpRecv(totalLen 4): %d, err: %d", peer, g == Receiver::Got::ended ? 0 : -1,
                   g == Receiver::Got::ended ? 0 : errno);
            return FrameStatus::closed;
        }
        if (got == 0 && watch)
            watch->frameStartedAt.store(rx.lastByteAt(), std::memory_order_relaxed);
        got += n;
        if (watch)
            watch->frameBytes.store(got, std::memory_order_relaxed);
    }
    if (lastReceive)
        *lastReceive = rx.lastByteAt();
    const uint32_t total = readFrameWord(word);
    if (total == 0)
        return FrameStatus::keepAlive;
    countReceived(watch, kFrameWordBytes);
    if (total < static_cast<uint32_t>(kFrameWordBytes) || total >= kFrameTotalLimit) {
        logout("%s totalLen: %d is invalid", peer, static_cast<int>(total));
        return FrameStatus::closed;
    }
    if (total > limits.maxTotal) {
        logout("%s frame of %u bytes over this connection's limit of %u, closing", peer, total, limits.maxTotal);
        return FrameStatus::closed;
    }
    size_t have = 0;
    while (have < total) {
        if (have >= storage.capacity()) {
            if (storage.reserve(nextStorage(have, total)) == FrameStorage::Grow::noMemory) {
                logout("%s no memory for a frame of %u bytes, closing", peer, total);
                return FrameStatus::closed;
            }
            continue;
        }
        const size_t limit = std::min<size_t>(total, storage.capacity());
        if (have >= storage.admitted()) {
            int64_t waitedMs = 0;
            if (watch)
                watch->roomWaitSince.store(gettime(), std::memory_order_relaxed);
            const FrameStorage::Grow grown = storage.admit(std::min(limit, have + kChargeStepBytes), &waitedMs);
            if (watch) {
                watch->roomWaitSince.store(0, std::memory_order_relaxed);
                if (waitedMs > 0)
                    watch->roomWaitEndedAt.store(gettime(), std::memory_order_relaxed);
            }
            if (grown == FrameStorage::Grow::cancelled)
                return FrameStatus::closed;  // the connection is ending
            if (waitedMs > 0) {
                logout("%s frame of %u bytes waited %lld ms for room among the frames still arriving", peer, total,
                       static_cast<long long>(waitedMs));
                rx.restartStall();
            }
            if (grown == FrameStorage::Grow::timedOut)
                return cutFrame(rx, peer, storage, frame, have, total, limits, watch);
            continue;
        }
        size_t n = 0;
        const size_t room = std::min(limit, storage.admitted()) - have;
        const Receiver::Got g = rx.receive(storage.data() + have, room, true, n);
        if (givenUp(g)) {
            logStall(peer, watch, g, have + kFrameWordBytes, total);
            return FrameStatus::closed;
        }
        if (g != Receiver::Got::bytes) {
            logout("%s TcpRecv(json & data : %d): %d, err: %d", peer, static_cast<int>(total),
                   g == Receiver::Got::ended ? 0 : -1, g == Receiver::Got::ended ? 0 : errno);
            return FrameStatus::closed;
        }
        have += n;
        countReceived(watch, n);
        if (watch)
            watch->frameBytes.store(have + kFrameWordBytes, std::memory_order_relaxed);
    }
    const char* data = storage.data();
    const uint32_t headerLength = readFrameWord(data);
    if (headerLength > total - kFrameWordBytes) {
        logout("%s totalLen: %d is invalid", peer, static_cast<int>(total));
        return FrameStatus::closed;
    }
    frame.headerBytes = headerLength;
    if (headerLength > limits.maxHeaderBytes ||
        countJsonValues(data + kFrameWordBytes, headerLength, limits.maxJsonValues) > limits.maxJsonValues) {
        logout("%s header of %u bytes too large to parse, dropped", peer, headerLength);
        return FrameStatus::dropped;
    }
    Json::Value header;
    if (!parseJsonText(data + kFrameWordBytes, headerLength, header)) {
        // The historical text of this failure, kept for log readers.
        logout("%s select < 0", peer);
        return FrameStatus::closed;
    }
    if (!unpackHeader(header, frame, limits)) {
        logout("%s parse buffer failed!!!!!", peer);
        return FrameStatus::dropped;
    }
    frame.payload = data + kFrameWordBytes + headerLength;
    frame.payloadLength = static_cast<int>(total - kFrameWordBytes - headerLength);
    return FrameStatus::message;
}

}  // namespace

size_t countJsonValues(const char* text, size_t length, size_t limit)
{
    // A value starts at each scalar or container opening outside strings; a
    // scalar's remaining characters do not start another one.
    size_t count = 0;
    bool inString = false, inScalar = false;
    for (size_t i = 0; i < length && count <= limit; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            ++count;
            inScalar = false;
            break;
        case '{': case '[':
            ++count;
            inScalar = false;
            break;
        case ',': case ':': case ']': case '}': case ' ': case '\t': case '\n': case '\r':
            inScalar = false;
            break;
        default:
            if (!inScalar)
                ++count;
            inScalar = true;
            break;
        }
    }
    return count;
}

FrameStatus readClientFrame(int fd, const char* peer, FrameStorage& storage, ClientFrame& frame,
                            int64_t* lastReceive, const FrameLimits& limits, ReceiveWatch* watch)
{
    frame.className.clear();
    frame.message = Json::Value();
    frame.payload = nullptr;
    frame.payloadLength = 0;
    frame.headerBytes = 0;
    frame.cut = false;
    FrameStatus status;
    try {
        status = readFrame(fd, peer, storage, frame, lastReceive, limits, watch);
    } catch (const std::exception&) {
        // Only allocation failure can reach here; the connection cannot go on.
        logout("%s parse buffer failed!!!!!", peer);
        status = FrameStatus::closed;
    }
    if (watch) {
        watch->frameStartedAt.store(0, std::memory_order_relaxed);
        watch->frameBytes.store(0, std::memory_order_relaxed);
        if (status == FrameStatus::message)
            watch->lastMessageAt.store(watch->lastByteAt.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    return status;
}
