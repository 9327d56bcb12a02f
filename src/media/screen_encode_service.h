#pragma once
// ScreenEncodeService: one H.264 stream of the screen picture for every
// registered consumer (the live push on the message connection and the
// live-stream service). The first consumer starts the encoder thread with
// the settings of that moment; consumers that join later get a key frame
// soon after; the last one to leave stops it.
//
// Threads: addConsumer, removeConsumer, closeAll, getHeader and
// requestKeyFrame from any thread; the encoder thread calls the consumers.
// Locks: the lifecycle mutex serialises starting, stopping and joining the
// encoder thread (never held by the encoder thread); the consumer lock
// guards the list and is held while the consumers are called, so a callback
// must return quickly. A callback may remove its own registration; removing
// the last one from a callback stops the stream without waiting (the thread
// cannot join itself); a callback never calls addConsumer. Lock order: lifecycle, consumer lock, then the
// capture service's picture lock (held only while converting), then the
// wake lock (the capture's watcher takes it under the picture lock).
//
// Pace: one clock for capture and encode, the capture's. The encoder
// watches the picture and takes each new one as it lands; it waits only to
// keep the stream's frame rate on average (a credit of eight pictures), and
// looks at an unchanged picture once a second.
#include "capture/common/handle.h"
#include "capture/common/my_mutex.h"
#include "media/screen_capture_service.h"

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// kind 2: one H.264 packet (Annex B), data and size valid during the call
// only, keyFrame its key flag; kind 3: the encoder has stopped (null, 0,
// false), sent once to every registration still listed, which is then
// dropped: its handle is void.
typedef void (*ScreenEncodeCallback)(int kind, const char* data, int size, bool keyFrame, void* user);
constexpr int kScreenEncodePacket = 2;
constexpr int kScreenEncodeStopped = 3;

// One registration. The handle is a number from a counter, never an address.
struct _ScreenEncodeContext {
    ScreenEncodeCallback callback = nullptr;
    void* user = nullptr;
    int64_t handle = 0;
    bool awaitingKeyFrame = false;  // joined a running stream: packets start at a key frame
    bool removed = false;           // taken off the list while a delivery was under way
};

// The encoder thread's time: the steady clock and waits on it. Tests give
// one whose time moves only when they move it.
class ScreenEncodeClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~ScreenEncodeClock() = default;
    virtual time_point now() = 0;
    // With `lock` held: waits on `wake` until `done()` holds or this clock
    // reaches `deadline`.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point deadline,
                           const std::function<bool()>& done) = 0;
};

// The profile values one start reads: SET "FRAME_RATE", SET "QUALITY", and
// the product descriptor's edition id.
struct ScreenEncodeSettings {
    int frameRate = 20;
    int quality = 1;
    std::string edition;
};

// What a start makes of the settings (sizes in pixels, bit rate in bits a
// second, published only: the encoder runs at constant quality).
struct ScreenStreamDescription {
    int width = 0, height = 0, frameRate = 0, bitrate = 0;
    bool operator==(const ScreenStreamDescription&) const = default;
};

// FRAME_RATE clamped to 5..30, and 15 on a screen taller than 2048 pixels.
int screenEncodeFrameRate(int frameRate, int screenHeight);
// QUALITY clamped to 0..2.
int screenEncodeLevel(int quality);
// trunc(sqrt(fps / 5) x 256000 x (level + 1)), real division.
int screenEncodeBitrate(int fps, int level);
// The output size by level and edition; both sides even (4:2:0). 0 x 0
// without a capture size.
void screenEncodeOutputSize(int captureWidth, int captureHeight, int level, const std::string& edition, int* width,
                            int* height);
// All of the above for a screen of width x height.
ScreenStreamDescription describeScreenStream(int screenWidth, int screenHeight, const ScreenEncodeSettings& settings);

struct ScreenEncodeOptions {
    std::function<ScreenEncodeSettings()> settings;   // read at each start; null: the defaults
    std::function<int()> screenHeight;                // the primary monitor's height; null: asked of X
    std::shared_ptr<ScreenEncodeClock> clock;         // null: the steady clock
    // For measurements and tests only: another x264 preset, and encoding
    // unchanged pictures too (one an interval).
    std::string preset = "veryfast";
    bool skipUnchanged = true;
};

class ScreenEncodeService {
public:
    ScreenEncodeService(ScreenPictureSource& capture, ScreenEncodeOptions options);
    // destroyInstance: stops the encoder thread and joins it.
    ~ScreenEncodeService();
    ScreenEncodeService(const ScreenEncodeService&) = delete;
    ScreenEncodeService& operator=(const ScreenEncodeService&) = delete;

    // Returns once the stream description is ready (getHeader answers).
    int64_t addConsumer(ScreenEncodeCallback callback, void* user);
    // An unknown or stale handle changes nothing. Removing the last one
    // sends kind 3 to it before returning (except from a callback).
    void removeConsumer(int64_t handle);
    // Stops the encoder (kind 3 to every registration) and drops them all.
    void closeAll();
    // {"width", "height", "frameRate", "bitrate"} while an encoder runs.
    bool getHeader(Json::Value& out);
    // The next encoded picture becomes a key frame (an IDR).
    void requestKeyFrame();
    // The main dialog's teardown: the thread ends at its next tick, unjoined.
    void raiseStop();

    // For tests and measurements.
    size_t consumerCount();
    int encoderThreadsStarted() const { return threadsStarted_.load(); }
    int mostEncoderThreadsAtOnce() const { return mostThreadsAtOnce_.load(); }
    int64_t picturesEncoded() const { return picturesEncoded_.load(); }
    // Looks at the picture: one for each picture landed, key frame asked
    // for or keep-alive.
    int64_t ticks() const { return ticks_.load(); }

private:
    class Encoder;
    void encoderThread();
    void runEncoder();
    void startThread();
    void stopAndJoin();
    void notePicture();
    // Until a picture lands, a key frame is asked for, the stop or
    // `lookAgain`; then until `earliest` (or the stop).
    void waitForWork(ScreenEncodeClock& clock, ScreenEncodeClock::time_point lookAgain,
                     ScreenEncodeClock::time_point earliest);
    void deliver(int kind, const uint8_t* data, int size, bool keyFrame);
    void publish(const ScreenStreamDescription& description);

    ScreenPictureSource& capture_;
    ScreenEncodeOptions options_;
    std::mutex lifecycle_;
    MyMutex consumerLock_;
    std::vector<std::shared_ptr<_ScreenEncodeContext>> consumers_;  // in registration order
    std::mutex descriptionLock_;
    Json::Value description_;
    std::condition_variable readyChanged_;
    bool published_ = false;  // this start's description was published (description lock)
    std::atomic<bool> ready_ {false};
    Handle encoderThread_;
    std::atomic<bool> stop_ {true};
    std::mutex wakeLock_;                  // with wake_: a stop, a picture or a key-frame request ends a wait
    std::condition_variable wake_;
    std::atomic<bool> keyFrameRequest_ {false};
    std::atomic<bool> pictureLanded_ {false};
    int64_t lastHandle_ = 0;  // under the consumer lock

    std::atomic<int> threadsStarted_ {0}, threadsRunning_ {0}, mostThreadsAtOnce_ {0};
    std::atomic<int64_t> picturesEncoded_ {0}, ticks_ {0};
};
