/*
 * Queues a client's AAC packets on the receive side and turns them into PCM when the sound output
 * asks for it. queuePacket copies each packet into queue_; pullAudio, on the output's thread,
 * empties leftover_ first and then decodes packet after packet through decodeInto until the
 * request is met. start opens the decoder before it creates the output, and stopLocked joins the
 * threads before it frees what they use. Where both locks are needed, stateLock_ is taken before
 * queueLock_.
 */
#include "media/client_audio_player.h"

#include "platform/logger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

// A failed decode is marked on standard output, one character a packet.
void markUndecodable()
{
    std::fputc('#', stdout);
    // The mark has no newline, so without the flush it could sit in stdio's buffer.
    std::fflush(stdout);
}

} // namespace

ClientAudioPlayer::ClientAudioPlayer(Pulls pulls, Delay delay) : pulls_(pulls), delay_(delay) {}

ClientAudioPlayer::~ClientAudioPlayer()
{
    // Both threads hold a pointer to this object, so they must be joined before its members go.
    stop();
}

void ClientAudioPlayer::pullThunk(uint8_t* data, int bytes, void* user)
{
    static_cast<ClientAudioPlayer*>(user)->pullAudio(data, bytes);
}

// The decoder is set up in a local context and moved into decoder_ only once it has opened, so
// each early return frees it and leaves the player stopped. A channel count or rate of zero or
// less leaves the context's own default in place.
bool ClientAudioPlayer::start(int channels, int sampleRate, const uint8_t* config, int configLength,
                              int64_t sender)
{
    std::lock_guard<std::mutex> locker(stateLock_);
    // The old pull thread has to be joined before decoder_ and the trim counters are replaced
    // below; this also joins opener_, which could not be assigned again while joinable.
    if (output_)
        stopLocked();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec) {
        logout("client audio: no AAC decoder");
        return false;
    }
    ff::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return false;
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    if (channels == 2)
        context->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    else if (channels > 0)
        av_channel_layout_default(&context->ch_layout, channels);
    if (sampleRate > 0) {
        context->sample_rate = sampleRate;
        context->time_base = AVRational{1, sampleRate};
    }
    if (config && configLength > 0) {
        // The record is a heap copy that the context frees, cut to the
        // bytes kept (a longer one would be read beyond its end).
        const int kept = std::min(configLength, kMaxConfigBytes);
        // Clears what a longer record of an earlier stream left behind. A 40-byte record is kept
        // as its first 32 bytes.
        std::memset(config_, 0, sizeof config_);
        std::memcpy(config_, config, size_t(kept));
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (!ff::setExtradata(context.get(), config_, kept))
            return false;
    }
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        logout("client audio: AAC decoder does not open (%d channels, %d Hz, %d configuration bytes)", channels,
               sampleRate, configLength);
        return false;
    }
    decoder_ = std::move(context);
    // A non-null output_ is what marks the player as started, so packets are accepted from here
    // on, even while the device is still opening.
    output_ = std::make_unique<DSoundPlayer>();
    owner_ = sender;
    // No pull thread runs yet, so the trim state can be reset without a lock. SIZE_MAX stands for
    // "nothing seen", so the first count replaces it.
    fewestWaiting_ = SIZE_MAX;
    windowBytes_ = 0;
    toSkip_ = 0;
    if (pulls_ == Pulls::fromCaller) {
        output_->prepareWithoutDevice(this, &ClientAudioPlayer::pullThunk, kFramesPerHalf);
        return true;
    }
    // Opening a device can take a while (the sound server's round trips):
    // the packets that come meanwhile wait in the queue, and the pull's
    // delay control removes the pile once the device plays.
    try {
        opener_ = std::thread(&ClientAudioPlayer::openOutput, this);
    } catch (const std::system_error& e) {
        logout("client audio: no thread to open the sound device: %s", e.what());
        // Without a thread the device opens right here, with stateLock_ held: start then returns
        // later, but the stream still plays.
        openOutput();
    }
    return true;
}

// Runs without stateLock_; output_ stays valid because stopLocked joins opener_ before it resets
// the pointer. If no device opens, the device-less clock pulls instead, so the queue is still
// drained at the normal pace.
void ClientAudioPlayer::openOutput()
{
    if (!output_->open(this, nullptr, &ClientAudioPlayer::pullThunk, kFramesPerHalf))
        output_->prepareWithoutDevice(this, &ClientAudioPlayer::pullThunk, kFramesPerHalf);
    output_->start();
}

void ClientAudioPlayer::waitForOutput()
{
    // Holding the state lock through the join cannot deadlock, since openOutput does not take it,
    // but queuePacket, start and stop wait meanwhile.
    std::lock_guard<std::mutex> locker(stateLock_);
    if (opener_.joinable())
        opener_.join();
}

void ClientAudioPlayer::queuePacket(const void* data, int length, int64_t sender)
{
    std::lock_guard<std::mutex> locker(stateLock_);
    if (!output_)
        return;
    if (owner_ != kAnySender && sender != owner_)
        return;
    if (length > kMaxPacketBytes) {
        logout("client audio packet of %d bytes dropped (limit %d)", length, kMaxPacketBytes);
        return;
    }
    // Copied before the queue lock is taken, so the pull thread waits for a push at most, not for
    // an allocation.
    ff::PacketPtr copy = ff::makePaddedPacket(static_cast<const uint8_t*>(data), length);
    if (!copy)
        return;
    // Declared outside the locked block so that a dropped backlog is freed after the queue lock is
    // released.
    std::deque<ff::PacketPtr> dropped;
    {
        std::lock_guard<std::mutex> queueLocker(queueLock_);
        // With 24 waiting the new packet is still added, making 25; the next one finds 25, drops
        // them all and is left alone in the queue.
        if (queue_.size() > kMaxWaitingPackets)
            dropped.swap(queue_);
        queue_.push_back(std::move(copy));
    }
}

void ClientAudioPlayer::stop()
{
    std::lock_guard<std::mutex> locker(stateLock_);
    stopLocked();
}

bool ClientAudioPlayer::stopIfSender(int64_t sender)
{
    // The owner test and the stop share one hold of the lock, so no other connection can take the
    // stream over between them.
    std::lock_guard<std::mutex> locker(stateLock_);
    if (!output_ || (owner_ != kAnySender && sender != owner_))
        return false;
    stopLocked();
    return true;
}

// The caller holds stateLock_. The order matters: opener_ uses output_, and the output's thread
// uses the decoder, the resampler and leftover_, so each thread is joined before its data goes.
void ClientAudioPlayer::stopLocked()
{
    if (opener_.joinable())
        opener_.join();
    if (output_) {
        output_->close(); // joins the pulling thread
        output_.reset();
    }
    if (decoder_) {
        avcodec_flush_buffers(decoder_.get());
        decoder_.reset();
    }
    resampler_.reset();
    leftover_.resetBuffer();
    owner_ = kAnySender;
    // Declared before the lock guard and so destroyed after it: the packets are freed with the
    // queue unlocked.
    std::deque<ff::PacketPtr> dropped;
    std::lock_guard<std::mutex> queueLocker(queueLock_);
    dropped.swap(queue_);
}

bool ClientAudioPlayer::isStarted() const
{
    std::lock_guard<std::mutex> locker(stateLock_);
    return output_ != nullptr;
}

int ClientAudioPlayer::configurationBytes() const
{
    std::lock_guard<std::mutex> locker(stateLock_);
    return decoder_ ? decoder_->extradata_size : 0;
}

size_t ClientAudioPlayer::waitingPackets() const
{
    std::lock_guard<std::mutex> locker(queueLock_);
    return queue_.size();
}

// A pull of 4096 bytes with 1000 left over needs 3096 more; a packet that decodes to 4096 bytes
// supplies them, and its last 1000 go to leftover_ for the next pull.
void ClientAudioPlayer::pullAudio(uint8_t* buffer, int bytes)
{
    if (!buffer || bytes <= 0)
        return;
    if (delay_ == Delay::steady)
        trimStandingDelay(bytes);
    int filled = leftover_.takeData(buffer, bytes);
    while (filled < bytes) {
        ff::PacketPtr packet;
        {
            // The lock covers only the removal; decoding runs outside it, so queuePacket is not
            // held up.
            std::lock_guard<std::mutex> locker(queueLock_);
            if (queue_.empty())
                break;
            packet = std::move(queue_.front());
            queue_.pop_front();
        }
        gathered_.clear();
        decodeInto(packet.get(), gathered_);
        decoded_.fetch_add(1);
        // A packet that gives no sound makes this 0, and the loop goes on to the next packet.
        const int take = std::min(int(gathered_.size()), bytes - filled);
        if (take > 0)
            std::memcpy(buffer + filled, gathered_.data(), size_t(take));
        filled += take;
        if (int(gathered_.size()) > take)
            leftover_.appendBuffer(gathered_.data() + take, int(gathered_.size()) - take);
    }
    if (filled < bytes)
        std::memset(buffer + filled, 0, size_t(bytes - filled));
}

// Callers clear the output vector first. A packet the decoder accepts without returning a frame is
// marked like a failed one.
void ClientAudioPlayer::decodeInto(const AVPacket* packet, std::vector<uint8_t>& pcm)
{
    if (!decoder_)
        return;
    int frames = 0;
    const int result = ff::decodePacket(decoder_.get(), packet, [&](const AVFrame* frame) {
        ++frames;
        resampler_.convert(frame, pcm);
    });
    if (result < 0 || frames == 0)
        markUndecodable();
}

// Runs at the start of a pull, before any packet is taken for playing. A window is 88200 bytes, so
// with 4096-byte pulls it closes on the 22nd. If never fewer than 5 packets waited in it, toSkip_
// becomes 3 and the next pulls throw away one each.
void ClientAudioPlayer::trimStandingDelay(int bytes)
{
    ff::PacketPtr skipped;
    size_t waiting = 0;
    {
        std::lock_guard<std::mutex> locker(queueLock_);
        // The queue is tested again at each skip, since it may have shrunk since the window
        // closed; trimming must not take it below the target.
        if (toSkip_ > 0 && queue_.size() > kTargetPackets) {
            skipped = std::move(queue_.front());
            queue_.pop_front();
        }
        waiting = queue_.size();
    }
    if (skipped) {
        // Decoded, so that the decoder's overlap with the next packet holds.
        --toSkip_;
        gathered_.clear();
        decodeInto(skipped.get(), gathered_);
        decoded_.fetch_add(1);
        skipped_.fetch_add(1);
    } else if (toSkip_ > 0) {
        toSkip_ = 0; // already down to the target
    }
    fewestWaiting_ = std::min(fewestWaiting_, waiting);
    windowBytes_ += bytes;
    if (windowBytes_ < kDelayWindowBytes)
        return;
    // Using the minimum means that a burst which drains within the window costs no packets.
    if (fewestWaiting_ != SIZE_MAX && fewestWaiting_ > kTargetPackets)
        toSkip_ = fewestWaiting_ - kTargetPackets;
    fewestWaiting_ = SIZE_MAX;
    windowBytes_ = 0;
}
