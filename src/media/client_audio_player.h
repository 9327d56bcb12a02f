#pragma once
// ClientAudioPlayer: a client's own sound on the PC's speakers. The client
// starts a stream (channels, sample rate, optional AAC configuration), sends
// one AAC packet a message and stops it. Packets wait in a short queue and
// are decoded with FFmpeg's AAC decoder when the sound output pulls, then
// converted to 44100 Hz stereo 16-bit; what does not fit into a pull waits
// in the leftover buffer for the next one. No Qt.
//
// Queue bound and drop rule: when more than 24 packets are waiting as a new
// one arrives, every waiting packet is dropped and the new one queued (the
// sound stays close to live: a burst or a stalled output costs the backlog,
// not latency). A packet above 64 KiB is dropped with a log line.
//
// Steady delay: the pull keeps the waiting packets near kTargetPackets. Over
// each half second of output it notes the fewest packets that waited; what
// stood above the target all that time is standing delay (a pile from the
// start-up, an output stall), and one packet a pull is decoded and thrown
// away until it is gone, so the sound catches up by a packet's length at a
// time instead of by the whole backlog. The sound device is opened on a
// thread of the player's own, so the client's receive thread goes on
// reading packets meanwhile. The output pulls 1024 frames (about 23 ms) at a
// time: the sound server keeps about one pull of ours ahead of the speakers,
// and the queue about one to two packets, so the pull size is most of the
// delay; 2048-frame pulls measured some 30 ms more.
//
// Sender: start() names the connection that owns the stream; data and
// stopIfSender() from any other connection are ignored. A start from any
// connection restarts the stream with its parameters and takes it over.
// kAnySender accepts every caller.
//
// Threads: start, queuePacket, stop and stopIfSender on client receive
// threads (several at once: one state lock serialises them); pullAudio on
// the sound output's thread. The decoder, the resampler and the leftover
// belong to the pull while the output runs; stopping closes the output
// (joining its thread) before it frees them. pullAudio takes only the queue
// lock, so stop can wait for it without a deadlock.
#include "capture/common/my_buffer.h"
#include "media/dsound_player.h"
#include "media/ff_helpers.h"
#include "media/stereo_resampler.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ClientAudioPlayer {
public:
    static constexpr int64_t kAnySender = -1;
    static constexpr int kFramesPerHalf = 1024;
    static constexpr size_t kMaxWaitingPackets = 24;
    static constexpr int kMaxPacketBytes = 64 * 1024;
    static constexpr int kMaxConfigBytes = 32;
    static constexpr size_t kTargetPackets = 2;
    static constexpr int kDelayWindowBytes = DSoundPlayer::kBytesPerSecond / 2;

    // Who pulls: the sound output's own thread, or the caller through
    // pullAudio (the output is then prepared but never started).
    enum class Pulls { fromOutput, fromCaller };

    // Whether the pull trims standing delay (off: every packet is played,
    // for measurements of the decode path itself).
    enum class Delay { steady, untrimmed };

    explicit ClientAudioPlayer(Pulls pulls = Pulls::fromOutput, Delay delay = Delay::steady);
    ~ClientAudioPlayer(); // stop()
    ClientAudioPlayer(const ClientAudioPlayer&) = delete;
    ClientAudioPlayer& operator=(const ClientAudioPlayer&) = delete;

    // Stops a running stream, opens the AAC decoder (at most the first 32
    // configuration bytes are used) and starts the output with 1024 frames a
    // half, device-less when no device opens. False when the decoder does
    // not open; the player then stays stopped.
    bool start(int channels, int sampleRate, const uint8_t* config, int configLength,
               int64_t sender = kAnySender);
    // Queues a copy of one AAC packet; ignored while stopped or from a
    // connection other than the stream's.
    void queuePacket(const void* data, int length, int64_t sender = kAnySender);
    // Closes the output, frees decoder and resampler, drops what waits.
    // Harmless while stopped.
    void stop();
    // stop() when `sender` owns the running stream; true when it stopped.
    bool stopIfSender(int64_t sender);

    // The sound output's pull: fills exactly `bytes` bytes (silence where
    // nothing is left to decode).
    void pullAudio(uint8_t* buffer, int bytes);

    bool isStarted() const;
    // The decoder's configuration length (0 when none or stopped).
    int configurationBytes() const;
    size_t waitingPackets() const;
    // Packets taken from the queue and decoded since construction (those
    // thrown away to catch up included).
    uint64_t decodedPackets() const { return decoded_.load(); }
    // Packets decoded and thrown away to keep the delay steady.
    uint64_t skippedPackets() const { return skipped_.load(); }
    // Waits until the device's open (on the player's own thread) has ended.
    void waitForOutput();
    // The output in use, null while stopped (its thread and pace).
    const DSoundPlayer* output() const { return output_.get(); }

private:
    static void pullThunk(uint8_t* data, int bytes, void* user);
    void stopLocked();
    void decodeInto(const AVPacket* packet, std::vector<uint8_t>& pcm);
    void trimStandingDelay(int bytes); // pull thread
    void openOutput();                 // opener thread

    const Pulls pulls_;
    const Delay delay_;
    std::thread opener_; // opens and starts output_; joined by stop and waitForOutput
    mutable std::mutex stateLock_; // start, stop and the started test of queuePacket
    int64_t owner_ = kAnySender;

    // The Part's fields.
    std::unique_ptr<DSoundPlayer> output_; // set while started
    MyBuffer leftover_;
    std::deque<ff::PacketPtr> queue_;
    mutable std::mutex queueLock_; // guards queue_ only
    StereoResampler resampler_{DSoundPlayer::kSampleRate, "client audio"}; // follows format changes
    ff::CodecContextPtr decoder_;
    uint8_t config_[kMaxConfigBytes] = {};

    std::vector<uint8_t> gathered_;
    std::atomic<uint64_t> decoded_{0};
    std::atomic<uint64_t> skipped_{0};
    // Pull thread: the window's fewest waiting packets and its bytes so far,
    // and the packets still to skip.
    size_t fewestWaiting_ = SIZE_MAX;
    int windowBytes_ = 0;
    size_t toSkip_ = 0;
};
