#include "hub/net/client_session.h"

#include "capture/common/clock.h"
#include "platform/logger.h"
#include "hub/net/packet_reader.h"
#include "hub/net/share_limits.h"
#include "capture/common/tcp_io.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The send thread gathers queued frames into one send of a little over this.
constexpr int kSendBatchBytes = 512000;
// Frames at least this large are sent from their shared buffer directly
// rather than copied into the batch, so payloads are never copied per client.
constexpr int kDirectSendBytes = 64 * 1024;
// The stream lane gives at most this much to one pass of the send thread,
// so the ordinary queue is looked at again between large packets.
constexpr int kLiveBatchBytes = 128 * 1024;
constexpr int kSendWakeMs = 200;
// Storage kept between frames goes back after this long without a frame
// (keep-alive words do not count).
constexpr int kIdleReleaseMs = 1000;

std::string dotted(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

ClientSession::ClientSession(FrameHandler& frames, FrameBudget& budget, int fd, uint32_t peerAddress_,
                             uint16_t peerPort_, ClientId clientId_, int frameStallMs)
    : clientId(clientId_), peerAddress(peerAddress_), peerPort(peerPort_), peerText(dotted(peerAddress_)),
      connectedAt(gettime()), lastReceive(gettime()), frames_(frames), budget_(budget), fd_(fd)
{
    watch_.frameStallMs = frameStallMs;
    watch_.idleReleaseMs = kIdleReleaseMs;
    watch_.progressFloorBytesPerSecond = kProgressFloorBytesPerSecond;
    watch_.progressWindowMs = kProgressWindowMs;
}

ShareHolding ClientSession::holding(int64_t now) const
{
    ShareHolding h;
    h.client = clientId;
    h.address = peerAddress;
    h.registered = registered;
    h.bytesPerSecond = watch_.received.bytesPerSecond(now, kProgressWindowMs);
    h.quietSinceMs = std::max(connectedAt, watch_.lastMessageAt.load(std::memory_order_relaxed));
    h.mayGo = registered || now - connectedAt >= kHandshakeGraceMs;
    return h;
}

int64_t ClientSession::msSinceRoomWait(int64_t now) const
{
    if (watch_.roomWaitSince.load(std::memory_order_relaxed) != 0)
        return 0;
    const int64_t ended = watch_.roomWaitEndedAt.load(std::memory_order_relaxed);
    return ended == 0 ? -1 : std::max<int64_t>(0, now - ended);
}

ClientSession::~ClientSession() { destroy(); }

bool ClientSession::markClosed()
{
    if (closed.exchange(true))
        return false;
    wake_.release();  // the send thread ends now, not at its next time-out
    frames_.onSessionClosed(*this);
    return true;
}

bool ClientSession::startThreads(ThreadReserve& reserve, ReceivePool& receivers)
{
    reserve_ = &reserve;
    if (!receivers.watch(fd_, static_cast<uint64_t>(clientId))) {
        logout("%s cannot be watched for its frames: %s", peerText.c_str(), std::strerror(errno));
        return false;
    }
    receivers_ = &receivers;
    watching_ = true;
    return true;
}

bool ClientSession::beginReceive()
{
    MyMutexLocker lock(queueLock_);
    if (sendEnded_ || recvDone_)
        return false;
    recvDone_ = std::make_shared<TaskDone>();
    return true;
}

void ClientSession::receive()
{
    recvThread();
    recvDone_->set();
}

void ClientSession::startSendLocked()
{
    if (sendDone_ || sendEnded_ || closed || !reserve_)
        return;
    sendDone_ = reserve_->run([this] { sendThread(); });
}

bool ClientSession::enqueue(const std::shared_ptr<MyBuffer>& frame, size_t limitBytes, size_t orderKey)
{
    {
        MyMutexLocker lock(queueLock_);
        const size_t bytes = static_cast<size_t>(frame->getLen());
        if (queuedBytes_ + bytes > limitBytes) {
            if (markClosed())
                logout("%s send queue over %zu bytes, closing", peerText.c_str(), limitBytes);
            return false;
        }
        auto keyed = std::find_if(ordinaryKeys_.begin(), ordinaryKeys_.end(),
                                  [orderKey](const Keyed& k) { return k.key == orderKey; });
        if (frame->getLen() <= kSmallFrameBytes && (orderKey == 0 || keyed == ordinaryKeys_.end())) {
            small_.push_back(frame);
        } else {
            queue_.push_back({frame, orderKey});
            if (orderKey != 0 && keyed != ordinaryKeys_.end())
                ++keyed->frames;
            else if (orderKey != 0)
                ordinaryKeys_.push_back({orderKey, 1});
        }
        queuedBytes_ += bytes;
        startSendLocked();
    }
    wake_.release();
    return true;
}

bool ClientSession::enqueueLive(const std::shared_ptr<MyBuffer>& frame, LiveFrameKind kind, size_t packetLimitBytes,
                                size_t limitBytes)
{
    const size_t bytes = static_cast<size_t>(frame->getLen());
    int endedEpisode = 0;
    {
        MyMutexLocker lock(queueLock_);
        if (kind == LiveFrameKind::control) {
            if (queuedBytes_ + bytes > limitBytes) {
                if (markClosed())
                    logout("%s send queue over %zu bytes, closing", peerText.c_str(), limitBytes);
                return false;
            }
            live_.push_back({frame, false});
            queuedBytes_ += bytes;
        } else {
            const bool key = kind == LiveFrameKind::keyPacket;
            if (liveAwaitingKey_ && !key) {
                ++liveDroppedInEpisode_;
                return false;
            }
            if (livePacketBytes_ != 0 && livePacketBytes_ + bytes > packetLimitBytes) {
                // Behind: packets older than the newest key frame are stale.
                // A key frame that passes the limit is that newest one.
                int dropped = key ? dropWaitingPackets(false) : dropWaitingPackets(true);
                if (!key && livePacketBytes_ + bytes > packetLimitBytes) {
                    dropped += dropWaitingPackets(false) + 1;
                    liveAwaitingKey_ = true;
                }
                liveDroppedInEpisode_ += dropped;
                if (liveAwaitingKey_)
                    return true;
            }
            if (liveDroppedInEpisode_ > 0) {  // the stream goes on from a key frame
                endedEpisode = liveDroppedInEpisode_;
                liveDroppedInEpisode_ = 0;
                liveAwaitingKey_ = false;
            }
            live_.push_back({frame, true, key});
            livePacketBytes_ += bytes;
        }
        startSendLocked();
    }
    if (endedEpisode > 0)
        logout("%s behind: %d live packets dropped", peerText.c_str(), endedEpisode);
    wake_.release();
    return false;
}

int ClientSession::dropWaitingPackets(bool keepFromNewestKey)
{
    // Without a waiting key packet nothing can be kept from.
    size_t keepFrom = keepFromNewestKey ? 0 : live_.size();
    if (keepFromNewestKey)
        for (size_t i = live_.size(); i-- > 0;)
            if (live_[i].key) {
                keepFrom = i;
                break;
            }
    std::deque<LiveQueued> kept;
    int dropped = 0;
    for (size_t i = 0; i < live_.size(); ++i) {
        if (live_[i].packet && i < keepFrom) {
            livePacketBytes_ -= static_cast<size_t>(live_[i].frame->getLen());
            ++dropped;
        } else {
            kept.push_back(std::move(live_[i]));
        }
    }
    live_.swap(kept);
    return dropped;
}

bool ClientSession::queueEmpty()
{
    MyMutexLocker lock(queueLock_);
    return small_.empty() && queue_.empty() && live_.empty();
}

void ClientSession::destroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    closed = true;  // only the server destroys sessions: it needs no notice
    stop = true;
    // close() alone does not wake a thread blocked in poll or recv on Linux,
    // so a thread still running is woken by a shutdown; the number is closed
    // only after both threads are gone, so it cannot be reused while they
    // still hold it. No thread starts from here on (sendEnded_).
    std::shared_ptr<TaskDone> sendDone, recvDone;
    {
        MyMutexLocker lock(queueLock_);
        sendEnded_ = true;
        sendDone = sendDone_;
        recvDone = recvDone_;
    }
    // A socket no thread claimed is forgotten here, before the shutdown, so
    // that it wakes no pool thread; a claimed one is disarmed already and
    // leaves the set with close().
    if (!recvDone && watching_)
        receivers_->forget(fd_);
    if ((sendDone && !sendDone->isSet()) || (recvDone && !recvDone->isSet()))
        ::shutdown(fd_, SHUT_RDWR);
    wake_.release();
    budget_.wakeAll();  // a receive thread waiting for room sees stop
    if (sendDone)
        sendDone->wait();
    if (recvDone)
        recvDone->wait();
    ::close(fd_);
    fd_ = -1;
    MyMutexLocker lock(queueLock_);
    small_.clear();
    queue_.clear();
    ordinaryKeys_.clear();
    queuedBytes_ = 0;
    live_.clear();
    livePacketBytes_ = 0;
}

void ClientSession::releaseFrame(FrameStorage& storage, ClientFrame& frame)
{
    storage.keepAfterFrame();
    if (frame.headerBytes > kStandingFrameBytes) {
        // A large header's parsed tree: its blocks go back to the system
        // once the hub is idle, not per frame.
        frame.message = Json::Value();
        frames_.onLargeTreeFreed();
    }
    frame.headerBytes = 0;
}

void ClientSession::recvThread()
{
    const std::string& peer = peerText;
    FrameStorage storage(budget_, peerAddress, stop);
    ClientFrame frame;
    while (!closed && !stop) {
        int64_t received = 0;
        FrameStatus status =
            readClientFrame(fd_, peer.c_str(), storage, frame, &received, frames_.limitsFor(*this), &watch_);
        if (received != 0)
            lastReceive = received;
        if (status == FrameStatus::closed) {
            markClosed();
            break;
        }
        if (status == FrameStatus::keepAlive && storage.holdsMoreThanIdle() &&
            gettime() - std::max(connectedAt, watch_.lastMessageAt.load(std::memory_order_relaxed)) >= kIdleReleaseMs)
            storage.giveBackIdle();  // keep-alive words alone are a quiet connection
        const bool dispatch = status == FrameStatus::message || status == FrameStatus::cut;
        const bool goOn = !dispatch || frames_.onFrame(*this, frame);
        releaseFrame(storage, frame);
        if (!goOn)
            break;
    }
    releaseFrame(storage, frame);
    storage.release();
    logout("%s recvThread returned", peer.c_str());
}

void ClientSession::flushSend(MyBuffer& batch, const std::shared_ptr<MyBuffer>& large)
{
    if (closed)
        return;
    const MyBuffer& out = large ? *large : batch;
    const int length = out.getLen();
    if (length > 0 && TcpSend(fd_, length, large ? large->getBuffer() : batch.getBuffer()) < 0) {
        if (markClosed())
            logout("%s TcpSend < 0 err: %d", peerText.c_str(), errno);
    }
    if (!large)
        batch.resetBuffer();
}

void ClientSession::takeStep(Lane lane, std::vector<std::shared_ptr<MyBuffer>>& taken)
{
    MyMutexLocker lock(queueLock_);
    int bytes = 0;
    switch (lane) {
    case Lane::small:
        while (!small_.empty() && bytes <= kSendBatchBytes) {
            bytes += small_.front()->getLen();
            taken.push_back(std::move(small_.front()));
            small_.pop_front();
        }
        queuedBytes_ -= static_cast<size_t>(bytes);
        break;
    case Lane::ordinary:
        while (!queue_.empty() && bytes < kDirectSendBytes) {
            Ordinary& q = queue_.front();
            bytes += q.frame->getLen();
            if (q.key != 0) {
                auto keyed = std::find_if(ordinaryKeys_.begin(), ordinaryKeys_.end(),
                                          [&q](const Keyed& k) { return k.key == q.key; });
                if (keyed != ordinaryKeys_.end() && --keyed->frames == 0)
                    ordinaryKeys_.erase(keyed);
            }
            taken.push_back(std::move(q.frame));
            queue_.pop_front();
        }
        queuedBytes_ -= static_cast<size_t>(bytes);
        break;
    case Lane::live:
        while (!live_.empty() && bytes <= kLiveBatchBytes) {
            LiveQueued& q = live_.front();
            const int length = q.frame->getLen();
            bytes += length;
            (q.packet ? livePacketBytes_ : queuedBytes_) -= static_cast<size_t>(length);
            taken.push_back(std::move(q.frame));
            live_.pop_front();
        }
        break;
    }
}

void ClientSession::writeTaken(std::vector<std::shared_ptr<MyBuffer>>& taken, MyBuffer& batch)
{
    for (const std::shared_ptr<MyBuffer>& frame : taken) {
        if (frame->getLen() >= kDirectSendBytes) {
            flushSend(batch, nullptr);
            flushSend(batch, frame);
        } else {
            batch.appendBuffer(frame->getBuffer(), frame->getLen());
        }
    }
    flushSend(batch, nullptr);
    taken.clear();
}

void ClientSession::sendThread()
{
    MyBuffer batch;
    std::vector<std::shared_ptr<MyBuffer>> taken;
    // One pass: the small lane before each step of the other two, so a
    // small frame waits at most for one step's writes. Whole frames only:
    // the bytes of two frames never interleave.
    constexpr Lane kPass[] = {Lane::small, Lane::ordinary, Lane::small, Lane::live};
    while (!closed && !stop) {
        wake_.wait(kSendWakeMs);
        for (Lane lane : kPass) {
            takeStep(lane, taken);
            writeTaken(taken, batch);
        }
        // Without this, frames left by a step's limit would wait for the
        // next release.
        if (!queueEmpty())
            wake_.release();
    }
    logout("%s sendThread returned", peerText.c_str());
}
