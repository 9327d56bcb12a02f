#pragma once
// The player's playback engines and the sink they talk to.
//
// One engine object plays one open of the player window (MediaPlayer): the
// live engine (packets pushed by a client or the AirPlay binding), the file
// engine (a file or a URL) and the phone file engine (a file that stays on
// the phone). An engine owns what that open needs: its input, decoders,
// queues, sound output, threads, clocks and seek, flush and pause state.
// Nothing of it outlives the open, so nothing is shared with the next one.
//
// Lifecycle, on the UI thread: the window makes an engine, opens it (false:
// the engine is destroyed at once, the window stays closed), shows itself
// when the engine shows pictures and starts it. Closing is close() (closing
// set, the pause, the joins) and then destroying the object, which frees the
// sound output, packets, decoders and input.
//
// The engine reaches the window only through its PlayerSink, given at
// construction: the surface for pictures, the measurement hooks and
// counters, and a close request.
#include "media/ff_helpers.h"

#include <QRect>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class CVideoStatic;
class FrameConverter;

// One picture handed to the surface by the display thread, for measurements:
// its stamp and the audio reference it was paced against, that is what is
// heard when the picture is expected on the screen (both microseconds of
// media time; the reference is the stamp itself without an audio stream).
using PictureHook = std::function<void(int64_t stampUs, int64_t referenceUs)>;

// The window's picture counts since it was made, over all its opens; any
// thread.
struct PlayerCounters {
    std::atomic<uint64_t> livePictures{0};    // live pictures decoded, shown or skipped
    std::atomic<uint64_t> skippedPictures{0}; // pictures neither converted nor shown
    std::atomic<uint64_t> filePictures{0};    // file pictures handed to the surface; also their numbers
};

// What an engine reaches of its window. Set before the engine's threads
// start and constant while they run; the surface and the counters outlive
// the engine.
struct PlayerSink {
    CVideoStatic* surface = nullptr;
    // The primary screen at the open (the output size is fitted to it).
    QRect screen;
    // The controlling client's tag ("win_mira": stretched to the screen).
    // Any thread.
    std::function<std::string()> controllingTag;
    // Any thread: asks the window to close this open (a queued request to
    // the UI thread, which ignores it once another open has begun).
    std::function<void()> requestClose;
    // Called on the live decode thread with each packet's number before it
    // is decoded; may be empty.
    std::function<void(uint64_t packetNumber)> beforeDecode;
    // Called on the display thread at each hand-over; may be empty.
    PictureHook pictureHanded;
    PlayerCounters* counters = nullptr;
};

class PlayerEngine {
public:
    virtual ~PlayerEngine() = default;
    PlayerEngine(const PlayerEngine&) = delete;
    PlayerEngine& operator=(const PlayerEngine&) = delete;

    // Starts the threads of an opened engine. UI thread, once.
    virtual void start() = 0;
    // Sets closing, wakes every wait and blocking read, pauses
    // `closeSleepMs` so that a thread inside a decode notices it, and joins
    // every thread of the open. UI thread, once; what the engine holds is
    // freed by its destructor after this.
    virtual void close(int closeSleepMs) = 0;
    // A video decoder is open: the window forwards input.
    virtual bool hasVideoDecoder() const = 0;
    // A decoder or an input is open (what close() reports).
    virtual bool hasDecoderOrInput() const = 0;
    // The window goes full screen for this open.
    virtual bool showsPictures() const = 0;
    // The picture size known at the open (before any picture was shown).
    virtual int openedWidth() const = 0;
    virtual int openedHeight() const = 0;

    // File modes only; nothing (0) for live video. UI thread.
    virtual void seek(int64_t /*targetUs*/) {}
    virtual void setPaused(bool /*paused*/) {}
    virtual int64_t position() const { return 0; }
    virtual int64_t duration() const { return 0; }
    virtual int64_t soundServerHoldUs() const { return 0; }
    virtual uint64_t soundServerAnswers() const { return 0; }

protected:
    explicit PlayerEngine(PlayerSink sink) : sink_(std::move(sink)) {}
    // Sets closing; true when it was set already.
    bool beginClose() { return closing_.exchange(true); }

    // Hands one decoded picture to the surface at the output size, in
    // `order` (B,G,R,A or R,G,B,A bytes); decode threads. False when it was
    // not shown (refused size, conversion or memory).
    bool handPicture(const AVFrame* frame, FrameConverter& converter, AVPixelFormat order, uint64_t number);

    // Threads of a decode thread's picture conversion.
    static constexpr int kConvertThreads = 4;

    const PlayerSink sink_;
    // Set by close and never cleared: every thread of the open ends at its
    // next test of it.
    std::atomic<bool> closing_{false};
};
