/*
 * Keeps a running byte total beside the packets and changes both under one lock, so the total
 * matches the queue whenever the lock is free.
 */
#include "media/media_player_packet_queue.h"

void PacketQueue::push(ff::PacketPtr packet)
{
    if (!packet)
        return;
    MyMutexLocker locker(lock_);
    bytes_ += packet->size;
    packets_.push_back(std::move(packet));
}

bool PacketQueue::pop(AVPacket* out)
{
    MyMutexLocker locker(lock_);
    if (packets_.empty())
        return false;
    ff::PacketPtr oldest = std::move(packets_.front());
    packets_.pop_front();
    // Subtracted before the move below, which resets the fields of `oldest`, its size included.
    bytes_ -= oldest->size;
    av_packet_move_ref(out, oldest.get());
    return true;
}

int PacketQueue::count() const
{
    MyMutexLocker locker(lock_);
    return static_cast<int>(packets_.size());
}

int32_t PacketQueue::bytes() const
{
    MyMutexLocker locker(lock_);
    return bytes_;
}

void PacketQueue::clear()
{
    MyMutexLocker locker(lock_);
    packets_.clear();
    bytes_ = 0;
}
