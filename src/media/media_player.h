#pragma once
// MediaPlayer: the full-screen player window. It shows one medium at a time;
// this build has the live-video mode: packets of H.264, VP8 or HEVC pushed
// by a client (or the AirPlay binding), decoded one by one on the live
// decode thread and shown as soon as each picture is decoded, without any
// clock. The window forwards the local keys and mouse to the controlling
// client, closes from its top-right corner and lets the left button draw on
// the annotation overlay.
//
// Owner: the main dialog makes it hidden at start-up and keeps it until its
// own teardown; the destructor closes the player. The process-wide pointer
// (instance()) is set by the constructor and cleared by the destructor.
//
// Threads: openLive, close and the window's events on the UI thread;
// pushLivePacket, isOpen and setRotation from any thread. The live decode
// thread is started by openLive and joined by close. Pictures reach the
// screen only through the surface's lock and its repaint request.
#include "media/ff_helpers.h"
#include "media/media_player_links.h"
#include "media/media_player_live_queue.h"

#include <QPoint>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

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
};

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
    // Stops the threads, frees decoder and packets, hides the window, clears
    // the surface and tells the clients "MsgMediaPlayState" {"state": 0}.
    // False when already closed (nothing is done or sent); otherwise true
    // when a decoder or an input was open.
    bool close();
    bool isOpen() const { return !closing_.load(); }
    void setRotation(int degrees);

    CVideoStatic* surface() const { return surface_; }
    // Pictures handed to the surface since construction.
    uint64_t livePictures() const { return livePictures_.load(); }
    const LivePacketQueue& liveQueue() const { return liveQueue_; }
    // Called on the decode thread with each packet's number before it is
    // decoded (measurements and tests; none by default). Set while closed.
    void setBeforeDecodeHook(std::function<void(uint64_t packetNumber)> hook) { beforeDecode_ = std::move(hook); }

protected:
    bool event(QEvent* e) override;

private:
    QRect primaryScreen() const;
    void showFullScreen();
    void liveDecodeThread();
    void showLivePicture(const AVFrame* frame, FrameConverter& converter, const QRect& screen);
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
    QRect liveScreen_; // the primary screen at open; read by the decode thread
    std::function<void(uint64_t)> beforeDecode_;

    // UI thread only.
    QPoint lastMouse_;
    bool drawing_ = false;
    int64_t lastOverlayPresentMs_ = 0;
};
