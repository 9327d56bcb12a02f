#pragma once
// RecordAudioSource: one sound source of the lesson recorder, the system
// sound (type 3, the "Loopback" source) or a microphone (type 1). It turns
// what the input delivers into 16-bit stereo 44100 Hz PCM in its source
// buffer, from where the recorder's mixSources moves it into the mix.
//
// The system sound reaches the source buffer through the pending buffer and
// the source's own silent clock: each pull of the clock moves up to 4096
// frames, padded with silence when the input delivered less, so the system
// sound advances at the clock's pace.
//
// Threads: construction, start and destruction on the recorder's caller
// thread (under the recorder lock); onPcm on the input's capture thread;
// pullLoopback on the silent clock's thread. Locks: the pending lock around
// the pending buffer, the source lock around the source buffer; the
// recorder takes source locks before its mix lock.
// Bounds: the source and pending buffers keep at most half a second; older
// bytes are dropped and counted.
#include "capture/common/my_buffer.h"
#include "capture/common/my_mutex.h"
#include "media/audio_input.h"
#include "media/dsound_player.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct SwrContext;
class ScreenRecorder;

// Bytes of 16-bit stereo 44100 Hz PCM that a recorder buffer keeps.
constexpr int kRecordBufferLimitBytes = DSoundPlayer::kBytesPerSecond / 2;

// Appends to `buffer` and keeps its last `limitBytes` bytes (whole 4-byte
// frames); returns how many bytes were dropped from its front.
int appendBounded(MyBuffer& buffer, const uint8_t* data, int length, int limitBytes);

class RecordAudioSource {
public:
    enum Type { microphone = 1, systemSound = 3 };

    // Takes an opened input delivering `channels` x `sampleRate` x `bits`.
    // A resampler is built unless it already delivers 16-bit stereo 44100 Hz.
    RecordAudioSource(std::unique_ptr<AudioInputInterface> input, int channels, int sampleRate, int bits, Type type,
                      ScreenRecorder& recorder);
    // Stops the input, closes the silent clock, frees the resampler.
    ~RecordAudioSource();
    RecordAudioSource(const RecordAudioSource&) = delete;
    RecordAudioSource& operator=(const RecordAudioSource&) = delete;

    // False when a resampler was needed and could not be made.
    bool ready() const { return ready_; }
    // Starts the input and, for the system sound, the silent clock.
    void start();
    // Stops the input and the silent clock and waits for their threads:
    // afterwards nothing of this source calls the recorder.
    void halt();

    Type type() const { return type_; }
    MyMutex& lock() { return sourceLock_; }
    MyBuffer& buffer() { return source_; }  // under lock()
    int64_t droppedBytes() const { return dropped_.load(); }

    // The input's callback (user: the source).
    static void onPcm(const uint8_t* data, size_t length, void* user);
    // The silent clock's pull (user: the source).
    static void pullLoopback(uint8_t* buffer, int length, void* user);

private:
    void appendSource(const uint8_t* data, int length);

    std::unique_ptr<AudioInputInterface> input_;
    int channels_, sampleRate_, bits_;
    Type type_;
    MyBuffer source_;
    MyMutex sourceLock_;
    MyBuffer pending_;
    MyMutex pendingLock_;
    SwrContext* resampler_ = nullptr;
    DSoundPlayer silentClock_;
    ScreenRecorder& recorder_;
    bool ready_ = true;
    std::atomic<int64_t> dropped_{0};
};
