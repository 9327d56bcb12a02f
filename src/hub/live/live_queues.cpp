/*
 * Carries packets from the encoder to each viewer's socket: put and takeAll cross the threads,
 * pushPacket sorts a packet into a viewer's queue, and beginWrite and endWrite bracket one socket
 * write. Both queues count only waiting packet bytes against their limit, and after an overflow
 * awaitingKey_ turns packets away until a key frame arrives.
 */
#include "hub/live/live_queues.h"

#include <utility>

bool PacketHandover::put(Item item)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (item.frame) {
        const size_t bytes = size_t(item.frame->getLen());
        if (awaitingKey_ && !item.keyFrame) {
            ++dropped_;
            return false;
        }
        awaitingKey_ = false;
        // With a limit of 100 and 80 bytes waiting, a 30-byte packet overflows (110). With nothing
        // waiting, a packet of any size passes.
        if (packetBytes_ != 0 && packetBytes_ + bytes > limitBytes_) {
            // The I/O side is behind: what waits is stale.
            std::deque<Item> kept;
            for (Item& i : items_) {
                if (i.frame)
                    ++dropped_;
                else
                    kept.push_back(std::move(i));
            }
            items_.swap(kept);
            packetBytes_ = 0;
            if (!item.keyFrame) {
                ++dropped_;
                awaitingKey_ = true;
                return false;
            }
        }
        packetBytes_ += bytes;
    }
    items_.push_back(std::move(item));
    // The wake already posted will take this item too, since takeAll empties the whole deque and
    // clears the flag under the same lock.
    if (wakePending_)
        return false;
    wakePending_ = true;
    return true;
}

int PacketHandover::takeAll(std::vector<Item>& out)
{
    std::lock_guard<std::mutex> lock(lock_);
    for (Item& i : items_)
        out.push_back(std::move(i));
    items_.clear();
    packetBytes_ = 0;
    wakePending_ = false;
    return std::exchange(dropped_, 0);
}

void ViewerQueue::pushControl(const std::shared_ptr<MyBuffer>& frame)
{
    queue_.push_back({frame, false});
}

ViewerQueue::Offer ViewerQueue::pushPacket(const std::shared_ptr<MyBuffer>& frame, bool keyFrame, size_t limitBytes,
                                           int& dropped)
{
    dropped = 0;
    if (awaitingKey_ && !keyFrame) {
        // Zero here means the viewer is still waiting for its first key frame rather than behind,
        // so the skipped packet is not counted as dropped.
        if (episodeDropped_ > 0) {
            ++episodeDropped_;
            dropped = 1;
        }
        return Offer::dropped;
    }
    const size_t length = size_t(frame->getLen());
    if (waitingDataBytes_ != 0 && waitingDataBytes_ + length > limitBytes) {
        // Behind: drop what waits and everything up to the next key frame;
        // a key frame that passes the limit is that frame.
        std::deque<Queued> kept;
        for (Queued& q : queue_) {
            if (q.data)
                ++dropped;
            else
                kept.push_back(std::move(q));
        }
        queue_.swap(kept);
        waitingDataBytes_ = 0;
        if (!keyFrame) {
            ++dropped;
            episodeDropped_ += dropped;
            awaitingKey_ = true;
            return Offer::beganDropping;
        }
        // A key frame that overflows begins and ends the episode in one call: the count added here
        // moves to episodeEnded_ just below.
        episodeDropped_ += dropped;
    }
    if (keyFrame) {
        awaitingKey_ = false;
        if (episodeDropped_ > 0) {
            episodeEnded_ = episodeDropped_;
            episodeDropped_ = 0;
        }
    }
    queue_.push_back({frame, true});
    waitingDataBytes_ += length;
    return Offer::queued;
}

bool ViewerQueue::beginWrite(size_t gatherBytes, std::vector<std::shared_ptr<MyBuffer>>& out)
{
    if (writing_ || queue_.empty())
        return false;
    size_t total = 0;
    inFlight_.clear();
    // The size is tested before each frame is added, so the last one may overshoot: with
    // gatherBytes 100 and three 60-byte frames, two are taken (120).
    while (!queue_.empty() && (inFlight_.empty() || total <= gatherBytes)) {
        Queued& q = queue_.front();
        total += size_t(q.frame->getLen());
        if (q.data)
            waitingDataBytes_ -= size_t(q.frame->getLen());
        inFlight_.push_back(std::move(q.frame));
        queue_.pop_front();
    }
    writing_ = true;
    // A copy, so inFlight_ keeps the buffers alive until endWrite even after the caller's vector
    // is gone.
    out = inFlight_;
    return true;
}

bool ViewerQueue::endWrite()
{
    inFlight_.clear();
    writing_ = false;
    return !queue_.empty();
}

size_t ViewerQueue::dropWaiting()
{
    size_t bytes = 0;
    // Control frames count here too, unlike in waitingDataBytes_.
    for (const Queued& q : queue_)
        bytes += size_t(q.frame->getLen());
    queue_.clear();
    waitingDataBytes_ = 0;
    return bytes;
}

// Clearing on read means an ended episode is reported once.
int ViewerQueue::takeEpisode() { return std::exchange(episodeEnded_, 0); }
