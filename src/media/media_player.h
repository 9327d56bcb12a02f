#pragma once
// MediaPlayer: the full-screen player window. It shows one medium at a time:
// - live video: packets of H.264, VP8 or HEVC pushed by a client (or the
//   AirPlay binding), decoded one by one on the live decode thread and shown
//   as soon as each picture is decoded, without any clock;
// - a file or URL (openPath), or a file that stays on the phone (openRemote,
//   read through RemoteFileLink): the read thread fills two PacketQueues,
//   dispProc decodes the pictures and paces them against the audio clock,
//   the audio decodes inside the sound output's pull (pullAudio), and the
//   end waiter closes the player once the input has ended and played out.
// The window forwards the local keys and mouse to the controlling client,
// closes from its top-right corner and lets the left button draw on the
// annotation overlay.
//
// Owner: the main dialog makes it hidden at start-up and keeps it until its
// own teardown; the destructor closes the player. The process-wide pointer
// (instance()) is set by the constructor and cleared by the destructor.
//
// Threads: the open calls, close, seek, setPaused, getPosition, getDuration
// and the window's events on the UI thread; pushLivePacket, isOpen,
// setRotation, the remote answers and clientRemoved from any thread. Every
// thread of a medium (live decode; read, display and end waiter) is started
// by its open and joined by close; the sound output's pull thread is closed
// by close too. Clocks, the seek target and the flags are atomics. Pictures
// reach the screen only through the surface's lock and its repaint request.
#include "capture/common/my_buffer.h"
#include "media/dsound_player.h"
#include "media/ff_helpers.h"
#include "media/media_player_links.h"
#include "media/media_player_live_queue.h"
#include "media/media_player_packet_queue.h"
#include "media/media_player_remote.h"
#include "media/network_input.h"
#include "media/sound_server_latency.h"
#include "media/stereo_resampler.h"

#include <QPoint>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class CVideoStatic;
class FrameConverter;
class QKeyEvent;
class QWheelEvent;

struct MediaPlayerOptions {
    // The pause in close() between setting "closing" and joining the
    // threads, so that a thread inside a decode notices it.
    int closeSleepMs = 200;
    // The live decoder's has-B-frames setting. 0: a picture leaves the
    // decoder with its own packet (the decoder still raises it from the
    // SPS of a stream that reorders); 1 holds each picture until the next
    // packet.
    int liveHasBFrames = 0;
    LiveQueueLimits liveQueueLimits;
    // How long an open of a file, URL or phone-held file may take (the
    // demuxer's probing included), and a network read's time-out.
    int openTimeoutMs = 10000;
    int networkReadTimeoutMs = 10000;
    // The phone-held file's reply wait (time-out and clock).
    RemoteLinkOptions remote;
    // Where a client's URL may connect to, and libcurl's trace (DBG "on").
    OutboundPolicy outbound;
    bool traceNetwork = false;
};

// Which protocols an opened text may use.
enum class MediaSource {
    clientUrl, // a client's URL: http or https only, read through libcurl with the outbound
               // rule on every connection, nested opens included (media/network_input.h)
    ownFile,   // a file this PC wrote: opened as "file:" + absolute path, "file" only
};

// One picture handed to the surface by the display thread, for measurements:
// its stamp and the audio reference it was paced against, that is what is
// heard when the picture is expected on the screen (both microseconds of
// media time; the reference is the stamp itself without an audio stream).
using PictureHook = std::function<void(int64_t stampUs, int64_t referenceUs)>;

class MediaPlayer : public QWidget {
public:
    static constexpr int kSurfaceControlId = 1028;

    explicit MediaPlayer(MediaPlayerLinks links, MediaPlayerOptions options = {}, QWidget* parent = nullptr);
    ~MediaPlayer() override;
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    // The player of this process; null before it is made and after it is gone.
    static MediaPlayer* instance();

    // Opens live decoding: codecIndex 0 H.264, 1 VP8, 2 HEVC; `bgra` picks
    // the byte order of the converted pictures (true B,G,R,A, false
    // R,G,B,A). False, with the window left hidden and the player closed,
    // for index 3 (or any other), a size below 1 or a decoder that does not
    // open. Shows the window full screen and starts the decode thread.
    bool openLive(bool bgra, int width, int height, int codecIndex);
    // Queues a copy of one packet (the caller keeps its buffer). Dropped
    // while the player is closed, and by the queue's bound.
    void pushLivePacket(const void* data, int length);
    // Any thread, where a live open request is read, before it reaches the
    // UI thread: the packets pushed from now on are kept for that open
    // (bounded as the live queue; freed when the open fails).
    void expectLiveOpen(int codecIndex);

    // Opens a media file or URL and starts playing it: full screen when it
    // has video and is not an MP3 file, sound through the default device or
    // the device-less clock. False (window hidden, player closed, the reason
    // logged with credentials and query cut) when it does not open within
    // the open time-out, has no stream whose decoder opens, or is too long.
    bool openPath(const std::string& pathOrUrl, MediaSource source);
    // Opens a file that stays on the phone: `opener` is the connection that
    // sent the open and the only one asked and heard. False when it does not
    // open, or when no sound device opens (no device-less pacing here).
    bool openRemote(const std::u16string& fileName, int64_t fileSize, int64_t session, int64_t opener);
    // The opener's answers (its receive thread); anything else is ignored.
    void onRemoteData(const void* data, int length, int64_t session, int64_t from);
    void onRemoteSeekResult(int64_t offset, int64_t session, int64_t from);
    // Any thread: a connection went away. When it opened the phone-held
    // file, every wait for it ends, the read ends as end of file and the
    // player closes (posted to itself).
    void clientRemoved(int64_t connection);

    // The target takes effect on the read thread's next round; outside
    // 0 <= target < duration nothing happens.
    void seek(int64_t targetUs);
    void setPaused(bool paused);
    // The audio clock (else the video clock) capped at the duration; 0
    // without an input.
    int64_t getPosition() const;
    int64_t getDuration() const { return duration_.load(); }
    // Stops the threads, frees decoder and packets, hides the window, clears
    // the surface and tells the clients "MsgMediaPlayState" {"state": 0}.
    // False when already closed (nothing is done or sent); otherwise true
    // when a decoder or an input was open.
    bool close();
    bool isOpen() const { return !closing_.load(); }
    void setRotation(int degrees);

    CVideoStatic* surface() const { return surface_; }
    // Live pictures decoded since construction, shown or skipped.
    uint64_t livePictures() const { return livePictures_.load(); }
    // Pictures not converted nor shown since construction: live ones
    // because the next packet was already waiting when they were decoded,
    // those of a file because they were more than kFileLateUs behind the
    // sound with the next packet queued.
    uint64_t skippedPictures() const { return skippedPictures_.load(); }
    const LivePacketQueue& liveQueue() const { return liveQueue_; }
    // Called on the decode thread with each packet's number before it is
    // decoded (measurements and tests; none by default). Set while closed.
    void setBeforeDecodeHook(std::function<void(uint64_t packetNumber)> hook) { beforeDecode_ = std::move(hook); }
    // Called on the display thread at each hand-over (none by default). Set while closed.
    void setPictureHook(PictureHook hook) { pictureHook_ = std::move(hook); }
    // Pictures of files handed to the surface since construction.
    uint64_t filePictures() const { return filePictures_.load(); }
    // The sound server's part of the audio reference, in microseconds, as
    // the pacing subtracts it (SoundServerLatency::holdUs: from the server's
    // own report less one half, refreshed every half second; 0 until its
    // first answer); 0 without a device or on a driver other than PulseAudio.
    int64_t soundServerHoldUs() const { return serverHeld_.load() ? serverLatency_.holdUs() : 0; }
    // Answers of the sound server taken since the open.
    uint64_t soundServerAnswers() const { return serverLatency_.answers(); }
    // The sound output's pull callback (its thread).
    static void pullAudio(uint8_t* data, int byteCount, void* player);

protected:
    bool event(QEvent* e) override;

private:
    QRect primaryScreen() const;
    void showFullScreen();
    void liveDecodeThread();
    void showLivePicture(const AVFrame* frame, FrameConverter& converter, const QRect& screen);
    // Hands one decoded picture to the surface at the output size, in
    // `order` (B,G,R,A or R,G,B,A bytes); decode threads. False when it was
    // not shown (refused size, conversion or memory).
    bool handPicture(const AVFrame* frame, FrameConverter& converter, const QRect& screen, AVPixelFormat order,
                     uint64_t number);

    // File and phone modes (media_player_file.cpp, _display.cpp, _audio.cpp).
    // Steps after the demuxer opened: streams, decoders, sound, threads.
    // `name` decides the MP3 rule. False with everything released.
    bool openStreams(const std::string& name);
    void releaseFile();
    void readThread();
    void endWaitThread(uint64_t generation);
    void dispProc();
    void showFilePicture(const AVFrame* frame, FrameConverter& converter, int64_t referenceUs);
    void pullInto(uint8_t* data, int bytes);
    int64_t audioReferenceUs() const;
    static int interruptCallback(void* player);
    std::string controllingTag() const;

    // Input forwarding and overlay drawing (media_player_input.cpp).
    void handleInput(QEvent* e);
    void forwardKey(const QKeyEvent* e);
    void forwardWheel(const QWheelEvent* e);
    void sendMouseEvent(const QPoint& client, int eventNumber, uint32_t mouseDelta);
    void closeCornerTest(const QPoint& client);
    void drawOnOverlay(QEvent* e);

    const MediaPlayerLinks links_;
    const MediaPlayerOptions options_;
    CVideoStatic* surface_ = nullptr; // child control 1028

    // Mode state. closing is set while no medium is open.
    std::atomic<bool> closing_{true};
    std::atomic<bool> paused_{false};
    int videoStream_ = -1;
    int audioStream_ = -1;
    double frameRate_ = 0;
    // Made and freed on the UI thread while no decode thread runs; used by
    // the decode thread in between.
    ff::CodecContextPtr videoDecoder_;
    std::atomic<int> decoderWidth_{0};
    std::atomic<int> decoderHeight_{0};
    std::thread liveThread_;
    LivePacketQueue liveQueue_;
    std::atomic<bool> liveBgra_{false};
    std::atomic<uint64_t> livePictures_{0};
    std::atomic<uint64_t> skippedPictures_{0};
    // Threads of a decode thread's picture conversion.
    static constexpr int kConvertThreads = 4;
    // While live packets keep waiting, at least one picture this often
    // (milliseconds) still reaches the screen.
    static constexpr int64_t kLateLimitMs = 100;
    // A file's picture this far behind the sound (microseconds) is late.
    static constexpr int64_t kFileLateUs = 300000;
    QRect liveScreen_; // the primary screen at open; read by the decode and display threads
    std::function<void(uint64_t)> beforeDecode_;

    // File and phone modes. The input and the decoders are made on the UI
    // thread before the threads start and freed after they are joined; in
    // between the read thread owns the input, dispProc the video decoder
    // and the pull the audio decoder, the resampler and the leftover PCM.
    std::unique_ptr<NetworkInput> network_; // a client URL's streams; freed after input_
    ff::InputPtr input_;
    ff::CodecContextPtr audioDecoder_;
    AVRational audioTimeBase_{0, 1};
    AVRational videoTimeBase_{0, 1};
    std::atomic<int64_t> duration_{0};
    std::atomic<bool> hasInput_{false};
    bool mp3_ = false;
    bool remoteMode_ = false;
    bool showsVideo_ = false; // dispProc runs for this open
    std::atomic<int64_t> audioClock_{0};
    std::atomic<int64_t> videoClock_{0};
    std::atomic<int64_t> seekTarget_{-1};
    std::atomic<bool> audioFlush_{false};
    std::atomic<bool> videoFlush_{false};
    PacketQueue audioQueue_;
    PacketQueue videoQueue_;
    DSoundPlayer sound_;
    std::atomic<bool> serverHeld_{false}; // the sound goes through the sound server (set at open)
    SoundServerLatency serverLatency_;
    MyBuffer leftoverPcm_;
    StereoResampler resampler_{DSoundPlayer::kSampleRate, "player"}; // follows format changes
    std::thread readThread_;
    std::thread dispThread_;
    std::thread endWaiter_;
    // Counts opens; the end waiter's close request names its open.
    std::atomic<uint64_t> generation_{0};
    // dispProc has shown every picture of an ended input (drained the decoder).
    std::atomic<bool> videoDrained_{false};
    // Interrupts blocking demuxer reads: set by close, and past the deadline
    // (gettime milliseconds, 0 none) while an open runs.
    std::atomic<bool> interruptReads_{false};
    std::atomic<int64_t> openDeadlineMs_{0};
    RemoteFileLink remote_;
    PictureHook pictureHook_;
    std::atomic<uint64_t> filePictures_{0};

    // UI thread only.
    QPoint lastMouse_;
    bool drawing_ = false;
    int64_t lastOverlayPresentMs_ = 0;
};
