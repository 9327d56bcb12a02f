#pragma once
// ScreenRecorder: records a lesson into one MP4 file: the screen picture of
// the capture service as H.264 (libx264) with an optional watermark, and
// one AAC track holding the controlling client's voice or the PC's own
// sound (system sound, microphone, or both mixed). Pausing cuts the paused
// time out of the file.
//
// The file is fragmented MP4 (one moov up front, a fragment at every key
// frame, flushed as it is written): a recording that is cut off keeps all
// but its last fragment.
//
// Time line (microseconds of av_gettime_relative, one monotonic clock):
// - video: a frame due at t (a grid of 1/fps from run and from each resume)
//   is stamped t - start - paused total, in milliseconds (time base 1/1000,
//   frame rate fps). A resume continues the time line one interval after
//   the last frame: a pause keeps up to one frame's time, so frames stay
//   one interval apart;
// - audio: an audio clock (a device-less sound output of 4096 frames a pull)
//   moves the mix into the encoder; a block is stamped with the count of
//   samples before it. At run and at each resume the count is set to the
//   video position (silence inserted or samples dropped, buffers emptied),
//   and the first sound after that is placed where it arrived, so pauses
//   do not shift the sound against the picture. At stop the sound is cut or
//   padded to the end of the picture.
//
// States: idle -> started (file open, header written) -> running (threads
// and clocks started) -> paused <-> running -> idle after stop.
//
// Threads: start, setWatermark, run, setPaused, pushClientVoice, stop and
// shutdown from any thread (client receive threads, the server's UDP
// thread); one recorder lock serialises them. The video thread, the audio
// clock's thread, the sources' threads. Locks: recorder lock first; source
// locks (system sound before microphone) before the mix lock; the muxer
// lock alone around every packet write; the capture service's picture lock
// in the video thread only. The threads never take the recorder lock.
#include "capture/common/handle.h"
#include "capture/common/my_buffer.h"
#include "capture/common/my_mutex.h"
#include "media/dsound_player.h"
#include "media/ff_helpers.h"
#include "media/recorder_watermark.h"
#include "media/screen_capture_service.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AacDecoder;
class RecordAudioSource;
struct SwrContext;

// What a recording counted, for the log, tests and measurements.
struct RecorderStatistics {
    int64_t videoFrames = 0;        // frames encoded
    int64_t audioSamples = 0;       // stereo samples encoded (including inserted silence)
    int64_t insertedSamples = 0;    // silence inserted to follow the video position
    int64_t droppedSamples = 0;     // samples dropped to follow it
    int64_t overflowBytes = 0;      // bytes dropped from full buffers (mix and sources)
};

class ScreenRecorder {
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kClockFrames = 4096;
    static constexpr int kAudioBitRate = 64000;

    // The picture source outlives the recorder.
    explicit ScreenRecorder(ScreenPictureSource& capture);
    ~ScreenRecorder();  // stop()
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    // Prepares the file at `path` (UTF-8; an existing file is overwritten),
    // the encoders and the sound: the client's voice when asked for, else
    // the system sound and the first microphone that open, else silence.
    // The recording is the screen's size with both sides cut to even. False
    // when a recording exists or anything fails (everything made is freed).
    bool start(const std::string& path, bool enableClientVoice, int fps, int bitRate);
    // Loads the watermark for the started recording; none when the file
    // does not load or is not smaller than the recording on both sides.
    void setWatermark(const std::string& path);
    // Starts the video thread, the audio clock and the sources of a started
    // recording; does nothing otherwise.
    void run();
    void setPaused(bool pause);
    // One AAC packet of the client's voice; ignored without a voice
    // decoder, while paused or while stopping.
    void pushClientVoice(const uint8_t* data, int length);
    // Ends the recording; true when a file was being written.
    bool stop();
    // stop() when the running recording's file could not be written (a full
    // disk, a removed drive): true when it stopped one. A recording that
    // was stopped already, or a later one, is left alone.
    bool stopIfWriteFailed();
    // Called once per recording, on the thread whose packet write failed
    // (the video thread or the audio clock's): it must not call stop()
    // there (stop joins that thread), but hand the stop to another thread,
    // where stopIfWriteFailed() ends it. Set before start.
    void setWriteFailureHandler(std::function<void()> handler) { onWriteFailure_ = std::move(handler); }
    // The running (or the last) recording stopped writing at a failure.
    bool writeFailed() const { return writeFailed_.load(); }
    // stop(), and every later start is refused (program exit).
    void shutdown();

    // Any thread.
    bool recording() const { return recording_.load(); }
    bool paused() const { return paused_.load(); }
    int width() const { return width_.load(); }
    int height() const { return height_.load(); }
    bool hasWatermark() const { return hasWatermark_.load(); }
    bool hasClientVoice() const { return hasVoice_.load(); }
    // Where the recording's time line is now, in microseconds (while
    // paused: where it stopped). For measurements.
    int64_t timelineUs() const;
    // The last finished (or the running) recording's counts.
    RecorderStatistics statistics() const;

    // Called by the sources after they appended to their buffers.
    void mixSources();

private:
    class AudioEncoder;
    static void pullAudio(uint8_t* buffer, int length, void* user);
    static void onClientPcm(const uint8_t* pcm, int bytes, void* user);
    void appendMix(const uint8_t* data, int length);
    void encodeThread();
    bool openVideo(int fps, int bitRate);
    bool openSources(bool enableClientVoice);
    void release();
    bool stopLocked(); // recorder lock held
    bool writePacket(AVPacket* packet, AVCodecContext* codec, AVStream* stream);
    int64_t videoPositionUs(int64_t nowUs) const;
    int64_t videoEndUs() const;

    ScreenPictureSource& capture_;
    std::mutex recorderLock_;
    bool shutdown_ = false;  // recorder lock

    // Sound in (recorder lock for the pointers; each keeps its own locks).
    std::unique_ptr<RecordAudioSource> systemSound_, microphone_;
    std::unique_ptr<AacDecoder> voiceDecoder_;
    MyMutex mixLock_;
    MyBuffer mix_;                 // 16-bit stereo 44100 Hz, at most kRecordBufferLimitBytes
    int64_t mixArrivalUs_ = 0;     // when the mix's first byte came (mix lock)
    DSoundPlayer audioClock_;

    std::atomic<int> width_{0}, height_{0};
    int fps_ = 0;
    int64_t captureId_ = 0;
    bool captureRegistered_ = false;

    // Output (the muxer lock around every packet write).
    std::mutex muxerLock_;
    AVFormatContext* container_ = nullptr;
    ff::CodecContextPtr video_;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    std::unique_ptr<AudioEncoder> audio_;  // the audio clock's thread, and stop() once the clock is closed
    // Set at the first failed write: later packets are not written (and not
    // logged); the file keeps the fragments written before it. Cleared at start.
    std::atomic<bool> writeFailed_{false};
    std::atomic<int64_t> packetsNotWritten_{0};
    std::function<void()> onWriteFailure_;

    Handle videoThread_;
    std::atomic<bool> recording_{false}, paused_{false}, stopping_{false};
    std::atomic<int64_t> startUs_{0}, pausedTotalUs_{0}, pauseStartUs_{0};
    // Set at run and resume: the audio count follows the video position
    // resyncPositionUs_ at the next pull.
    std::atomic<bool> resync_{false};
    std::atomic<int64_t> resyncPositionUs_{0};
    std::atomic<int64_t> lastVideoPtsMs_{-1};
    std::atomic<int64_t> lastVideoStampUs_{-1};  // the last frame's place on the time line
    std::atomic<int64_t> resumeUs_{0};           // when the last resume happened (clock)
    bool leadIn_ = false;  // audio clock thread: no sound yet since the last resync

    Watermark watermark_;  // set before run, read by the video thread only afterwards
    std::atomic<bool> hasWatermark_{false}, hasVoice_{false};

    std::atomic<int64_t> videoFrames_{0}, overflowBytes_{0};
    mutable std::mutex statisticsLock_;
    RecorderStatistics lastAudio_;  // audio counts of the encoder (statistics lock)
};
