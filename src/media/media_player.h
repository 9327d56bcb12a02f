#pragma once
// MediaPlayer: the full-screen player window. It shows one medium at a time,
// each open played by an engine of its own (media/media_player_engine.h):
// - live video (LiveEngine): packets of H.264, VP8 or HEVC pushed by a
//   client (or the AirPlay binding), decoded one by one and shown as soon as
//   each picture is decoded, without any clock;
// - a file or URL (openPath), or a file that stays on the phone (openRemote,
//   read through RemoteFileLink), both by FileEngine: read, paced against
//   the audio clock, closed by its end waiter once played out.
// The window keeps the surface, the live queue that pushers reach at any
// time, and the input: it forwards the local keys and mouse to the
// controlling client, closes from its top-right corner and lets the left
// button draw on the annotation overlay.
//
// Owner: the main dialog makes it hidden at start-up and keeps it until its
// own teardown; the destructor closes the player. The process-wide pointer
// (instance()) is set by the constructor and cleared by the destructor.
//
// Threads: the open calls, close, seek, setPaused, getPosition, getDuration
// and the window's events on the UI thread; pushLivePacket, isOpen,
// setRotation, the remote answers and clientRemoved from any thread. The
// engine is made, opened, started, closed and destroyed on the UI thread;
// the calls from other threads reach it under engineLock_, which close
// takes to take the engine out before destroying it. Pictures reach the
// screen only through the surface's lock and its repaint request.
#include "media/media_player_engine.h"
#include "media/media_player_links.h"
#include "media/media_player_live_queue.h"
#include "media/media_player_options.h"

#include <QPoint>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CVideoStatic;
class FileEngine;
class QKeyEvent;
class QWheelEvent;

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
    int64_t getDuration() const;
    // Stops the threads, frees decoder and packets, hides the window, clears
    // the surface and tells the clients "MsgMediaPlayState" {"state": 0}.
    // False when already closed (nothing is done or sent); otherwise true
    // when a decoder or an input was open.
    bool close();
    bool isOpen() const { return open_.load(); }
    void setRotation(int degrees);

    CVideoStatic* surface() const { return surface_; }
    // Live pictures decoded since construction, shown or skipped.
    uint64_t livePictures() const { return counters_.livePictures.load(); }
    // Pictures not converted nor shown since construction: live ones
    // because the next packet was already waiting when they were decoded,
    // those of a file because they were more than kFileLateUs behind the
    // sound with the next packet queued.
    uint64_t skippedPictures() const { return counters_.skippedPictures.load(); }
    const LivePacketQueue& liveQueue() const { return liveQueue_; }
    // Called on the decode thread with each packet's number before it is
    // decoded (measurements and tests; none by default). Set while closed.
    void setBeforeDecodeHook(std::function<void(uint64_t packetNumber)> hook) { beforeDecode_ = std::move(hook); }
    // Called on the display thread at each hand-over (none by default). Set while closed.
    void setPictureHook(PictureHook hook) { pictureHook_ = std::move(hook); }
    // Pictures of files handed to the surface since construction.
    uint64_t filePictures() const { return counters_.filePictures.load(); }
    // The sound server's part of the audio reference, in microseconds, as
    // the pacing subtracts it (SoundServerLatency::holdUs: from the server's
    // own report less one half, refreshed every half second; 0 until its
    // first answer); 0 without a device or on a driver other than PulseAudio.
    int64_t soundServerHoldUs() const;
    // Answers of the sound server taken since the open (the last open's
    // once it closed).
    uint64_t soundServerAnswers() const;

protected:
    bool event(QEvent* e) override;

private:
    QRect primaryScreen() const;
    void showFullScreen();
    // The sink of the next open; each open gets a number, which its close
    // requests carry.
    PlayerSink makeSink();
    // Makes `engine` the window's (reachable by the answers from now on).
    void install(std::unique_ptr<PlayerEngine> engine, FileEngine* file);
    // After a successful open: open, full screen when it shows pictures, started.
    void begin();
    // Takes the engine out under the lock and destroys it outside it.
    void discardEngine();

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
    // Pushed packets wait here for the live engine (held for an open that
    // is on its way to the UI thread). Any thread.
    LivePacketQueue liveQueue_;
    PlayerCounters counters_;
    // Set while closed; copied into the sink of each open.
    std::function<void(uint64_t)> beforeDecode_;
    PictureHook pictureHook_;

    // The engine of the current open. Changed on the UI thread under the
    // lock; read there without it, elsewhere under it. `file_` is the same
    // object when it plays a file (the phone's answers go to it).
    mutable std::mutex engineLock_;
    std::unique_ptr<PlayerEngine> engine_;
    FileEngine* file_ = nullptr;
    // A medium is open: from a successful open to the start of its close.
    std::atomic<bool> open_{false};

    // UI thread only.
    uint64_t generation_ = 0; // numbers the opens
    uint64_t closedAnswers_ = 0; // soundServerAnswers of the last open once closed
    QPoint lastMouse_;
    bool drawing_ = false;
    int64_t lastOverlayPresentMs_ = 0;
};
