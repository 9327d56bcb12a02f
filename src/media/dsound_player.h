#pragma once
// DSoundPlayer: the pull-model sound output, PCM 44100 Hz, 2 channels,
// 16 bits (4 bytes a frame, 176400 bytes a second). The owner's pull callback
// fills one half-buffer of `frames` frames at a time on the output's thread.
// With a device the output is SDL2 audio and SDL's audio thread calls pull
// with SDL's own buffer (no copy). Without a device (prepareWithoutDevice) a
// timer thread of ours calls pull at the same pace with a scratch block and
// discards the sound, so clocks built on the pulls keep running.
//
// A device that goes away while it plays (the sound server restarted or
// ended) is noticed within half a second by a watch thread of ours, logged,
// closed and opened again every second until the default device answers;
// the pulls stop in between and resume on the new device's thread.
//
// Threads: open/prepareWithoutDevice/start/setPaused/close from the owner's
// threads, one at a time; bufferedSeconds and hasDevice from any thread. Pull
// runs on the output thread; close must never be called from inside pull (it
// joins that thread and the watch). A plain record owned by its user; close
// before destruction.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

using SoundPull = void (*)(uint8_t* data, int bytes, void* user);

class DSoundPlayer {
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kBlockBytes = 4;
    static constexpr int kBytesPerSecond = kSampleRate * kBlockBytes;

    DSoundPlayer() = default;
    ~DSoundPlayer() { close(); }
    DSoundPlayer(const DSoundPlayer&) = delete;
    DSoundPlayer& operator=(const DSoundPlayer&) = delete;

    // Stores pull, user and halfBytes = frames x 4, then opens the default
    // sound device for the fixed format with `frames` frames per callback.
    // `window` is not needed on this platform. False when no device opens;
    // the record then has no device.
    bool open(void* user, void* window, SoundPull pull, int frames);
    // After a failed open: the same fields, no device; start runs the
    // device-less clock.
    void prepareWithoutDevice(void* user, SoundPull pull, int frames);
    // Does nothing when already started. With a device: playback begins and
    // SDL pulls the first half at once. Without: the clock thread starts and
    // pulls the k-th half at start + k half-durations.
    void start();
    // Only with a device: pausing stops the pulls, resuming restarts them.
    // Without a device nothing changes (the clock keeps pulling).
    void setPaused(bool paused);
    // Stops and releases everything; harmless on a closed or half-opened
    // record. The record can be opened again afterwards.
    void close();

    // Seconds of sound still to play from the half handed to SDL last:
    // halfBytes / 176400 minus the time since that hand-over, never below 0;
    // frozen while paused; 0 without a device or before the first pull.
    // SDL reports no play cursor, so this is an estimate: it leaves out the
    // device's own latency behind SDL (on PulseAudio tens of ms, about one
    // half more) and it follows the times of the pulls: SDL pulls once the
    // device has taken all of the last half, which on PulseAudio came 85 to
    // 115 ms apart for a 92.9 ms half. A late pull holds it at 0 for up to
    // about 20 ms and the next half is counted from that late hand-over; an
    // early one restarts it about 8 ms early.
    double bufferedSeconds() const;

    // The owner's mark for the half its pull is filling (its clock: e.g. the
    // media time at the start of that half). Pull thread, inside pull. It is
    // published when the pull returns, together with that hand-over's time,
    // so that a reader never pairs a new mark with the previous half's time
    // (which would put the clock one half ahead while a pull is running).
    void markPull(int64_t mark) { pendingMark_ = mark; }
    struct Handed {
        int64_t mark = 0;             // of the last pull that returned; 0 before the first
        double bufferedSeconds = 0;   // as bufferedSeconds(), for that same half
    };
    // The two read together. Any thread.
    Handed handed() const;

    bool hasDevice() const { return device_.load() != 0; }
    int halfBytes() const { return halfBytes_; }
    // Devices opened again after a loss, since construction.
    int reopenedDevices() const { return reopened_.load(); }

private:
    static void deviceCallback(void* self, uint8_t* stream, int bytes);
    // After a pull returned: its mark, and with a device its hand-over time.
    void publishPull(bool withDevice);
    void clockThread();
    void watchThread();
    uint32_t openDevice(); // the default device for our format, 0 when none
    static int64_t nowNs();

    SoundPull pull_ = nullptr;
    void* user_ = nullptr;
    int halfBytes_ = 0;
    int frames_ = 0;
    std::atomic<uint32_t> device_{0}; // SDL audio device id, 0 when none (or between a loss and the reopen)
    std::mutex deviceMutex_;     // device_ changes: the owner's calls against the watch
    bool paused_ = false;        // the owner's pause (device mutex)
    std::thread watch_;          // notices a lost device and reopens it
    std::atomic<int> reopened_{0};
    bool audioSubsystem_ = false; // this record holds a reference on SDL's audio subsystem
    bool prepared_ = false;       // device-less clock ready to start
    bool started_ = false;
    std::thread thread_;          // device-less clock

    std::mutex stopMutex_;
    std::condition_variable stopEvent_;
    bool stopRequested_ = false;

    // Hand-over time of the last half (monotonic ns, 0 before the first), and
    // the value bufferedSeconds holds while paused (-1 when playing).
    std::atomic<int64_t> lastPullNs_{0};
    std::atomic<double> pausedBuffered_{-1.0};
    // The pull's mark (pull thread), and the published one with the lock
    // that pairs it with lastPullNs_ (held for a few loads or stores).
    int64_t pendingMark_ = 0;
    mutable std::mutex handLock_;
    int64_t mark_ = 0;
};

// The same operation as DSoundPlayer::close, for callers that hold a pointer.
void closeSoundOutput(DSoundPlayer* player);
