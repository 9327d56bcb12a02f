#pragma once
// FileEngine: one open of a media file, a URL or a file that stays on the
// phone. The read thread fills two PacketQueues from the input, dispProc
// decodes the pictures and paces them against the audio clock, the audio
// decodes inside the sound output's pull (pullAudio), and the end waiter
// asks the window to close once the input has ended and played out.
//
// A file that stays on the phone (openRemote) is read through the engine's
// RemoteFileLink: no sound device makes its open fail, an MP3 with a
// picture is shown, and the read thread's first round seeks to 0.
//
// Threads: the opens, start, close, seek, setPaused and the readings on the
// UI thread; the phone's answers and clientRemoved on any thread (the window
// keeps the engine alive around them). The input and the decoders are made
// by the open before the threads start and freed by the destructor after
// they are joined; in between the read thread owns the input, dispProc the
// video decoder and the pull the audio decoder, the resampler and the
// leftover PCM and the audio clock, which the sound output publishes paired
// with each hand-over. The video clock, the seek target and the flags are
// atomics; the fields set by the open are constant while the threads run.
#include "capture/common/my_buffer.h"
#include "media/dsound_player.h"
#include "media/media_player_engine.h"
#include "media/media_player_options.h"
#include "media/media_player_packet_queue.h"
#include "media/network_input.h"
#include "media/sound_server_latency.h"
#include "media/stereo_resampler.h"

#include <memory>
#include <thread>

class FileEngine final : public PlayerEngine {
public:
    FileEngine(PlayerSink sink, const MediaPlayerOptions& options);
    ~FileEngine() override;

    // Opens a media file or URL: false (the reason logged with credentials
    // and query cut) when it does not open within the open time-out, has no
    // stream whose decoder opens, or the name is too long.
    bool openPath(const std::string& pathOrUrl, MediaSource source);
    // Opens a file that stays on the phone: `opener` is the connection that
    // sent the open and the only one asked and heard; `send` carries the
    // requests to it. False when it does not open, or when no sound device
    // opens (no device-less pacing here).
    bool openRemote(const std::u16string& fileName, int64_t fileSize, int64_t session, int64_t opener,
                    RemoteFileLink::Send send);
    // The opener's answers (its receive thread); ignored for other files.
    void onRemoteData(const void* data, int length, int64_t session, int64_t from);
    void onRemoteSeekResult(int64_t offset, int64_t session, int64_t from);
    // True when `connection` opened this phone-held file: every wait for it
    // ends and the read ends as end of file. Any thread.
    bool clientRemoved(int64_t connection);

    void start() override;
    void close(int closeSleepMs) override;
    bool hasVideoDecoder() const override { return videoDecoder_ != nullptr; }
    bool hasDecoderOrInput() const override
    {
        return videoDecoder_ != nullptr || audioDecoder_ != nullptr || input_ != nullptr;
    }
    bool showsPictures() const override { return showsVideo_; }
    int openedWidth() const override { return openedWidth_; }
    int openedHeight() const override { return openedHeight_; }

    // The target takes effect on the read thread's next round; outside
    // 0 <= target < duration nothing happens.
    void seek(int64_t targetUs) override;
    void setPaused(bool paused) override;
    // The audio clock (else the video clock) capped at the duration.
    int64_t position() const override;
    int64_t duration() const override { return duration_; }
    int64_t soundServerHoldUs() const override { return serverHeld_ ? serverLatency_.holdUs() : 0; }
    uint64_t soundServerAnswers() const override { return serverLatency_.answers(); }

private:
    // Steps after the demuxer opened: streams, decoders, sound. `name`
    // decides the MP3 rule. False with what it made released.
    bool openStreams(const std::string& name);
    void releaseInput();
    void readThread();
    void endWaitThread();
    void dispProc();
    void showFilePicture(const AVFrame* frame, FrameConverter& converter, int64_t referenceUs);
    static void pullAudio(uint8_t* data, int byteCount, void* engine);
    void pullInto(uint8_t* data, int bytes);
    void fillPull(uint8_t* data, int bytes);
    int64_t audioReferenceUs() const;
    static int interruptCallback(void* engine);

    // A picture this far behind the sound (microseconds) is late.
    static constexpr int64_t kFileLateUs = 300000;

    const MediaPlayerOptions options_;

    // Set by the open, constant while the threads run.
    std::unique_ptr<NetworkInput> network_;  // a client URL's streams; freed after input_
    // A phone-held file's input; begun by openRemote, so it takes no answer
    // for a file or a URL. Made with the engine, so that the answers can
    // reach it from the start of the open; freed after input_.
    RemoteFileLink remote_;
    ff::InputPtr input_;
    ff::CodecContextPtr audioDecoder_;
    ff::CodecContextPtr videoDecoder_;
    int audioStream_ = -1;
    int videoStream_ = -1;
    AVRational audioTimeBase_{0, 1};
    AVRational videoTimeBase_{0, 1};
    double frameRate_ = 0;
    int64_t duration_ = 0; // microseconds, 0 unknown
    int openedWidth_ = 0;
    int openedHeight_ = 0;
    bool mp3_ = false;
    bool remoteMode_ = false;
    bool showsVideo_ = false; // dispProc runs for this open
    bool serverHeld_ = false; // the sound goes through the sound server

    std::atomic<bool> paused_{false};
    std::atomic<int64_t> videoClock_{0};
    std::atomic<int64_t> seekTarget_{-1};
    std::atomic<bool> audioFlush_{false};
    std::atomic<bool> videoFlush_{false};
    // dispProc has shown every picture of an ended input (drained the decoder).
    std::atomic<bool> videoDrained_{false};
    // Interrupts blocking demuxer reads: set by close, and past the deadline
    // (gettime milliseconds, 0 none) while the open runs.
    std::atomic<bool> interruptReads_{false};
    std::atomic<int64_t> openDeadlineMs_{0};

    PacketQueue audioQueue_;
    PacketQueue videoQueue_;
    DSoundPlayer sound_;
    SoundServerLatency serverLatency_;
    // The audio clock: the media time at the start of the half being
    // filled (pull thread; the others read it through sound_.handed()).
    int64_t pullClockUs_ = 0;
    MyBuffer leftoverPcm_;
    StereoResampler resampler_{DSoundPlayer::kSampleRate, "player"}; // follows format changes
    std::thread readThread_;
    std::thread dispThread_;
    std::thread endWaiter_; // started by the read thread, joined after it
};
