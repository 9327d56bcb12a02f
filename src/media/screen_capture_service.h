#pragma once
// ScreenCaptureService: the main program's one picture of the primary
// monitor, B, G, R, A bytes (the fourth byte undefined), screen width x 4
// bytes a row, kept fresh while at least one consumer is registered.
//
// Paths, chosen when the first consumer registers:
// - the capture library (libVRIX.so beside the capture program in the
//   program folder): its reader thread calls onFrame, which copies or scales
//   each frame into the picture. When no frame has come for frameTimeoutMs
//   (the capture program is gone) the grab thread below takes over;
// - otherwise the grab thread (gdiCaptureThread), which owns the process's
//   one X connection for capture: the picture is then shared memory that the
//   X server writes into, and a tick with no damage on the primary monitor
//   (nor, while drawing the cursor, a pointer move or a new cursor) keeps
//   the picture without grabbing; one with damage reads again only the rows
//   it touched and those under the cursor. Each generation keeps the rows
//   it changed, so a consumer can convert only those (changedRowsSince).
// A consumer that watches the picture (watchPicture) is told of each new
// generation as it lands, so it can take it at once instead of looking on a
// clock of its own.
//
// Threads: start, stop, setDrawCursor and the queries from any consumer
// thread; onFrame on the capture library's reader thread; the grab thread.
// Locks: the consumer lock guards registration and the path, the picture
// lock the picture's bytes and its generation. The consumer lock is taken
// before the picture lock, never the other way round; the capture library's
// frame mutex is held around onFrame, so it comes before the picture lock,
// and no consumer ever takes it. Watchers run under the picture lock: what
// they lock comes after it.
#include "capture/common/handle.h"
#include "capture/common/my_mutex.h"
#include "media/capture_program.h"
#include "media/frame_converter.h"
#include "platform/screen_capture.h"
#include "platform/spawn.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

// The capture library's C interface (libVRIX.so).
extern "C" {
typedef void (*VrixFrameCallback)(int width, int height, int linesize, const void* data, void* user);
typedef void* (*VrixCreateFunction)(int frameRate, VrixFrameCallback onFrame, void* user);
typedef void (*VrixDestroyFunction)(void** handle);
}

// The picture as a consumer sees it between lockPicture and unlockPicture.
struct ScreenPicture {
    uint8_t* data = nullptr;   // null while idle (or without a screen size)
    int linesize = 0;          // bytes a row: width x 4
    uint64_t generation = 0;   // grows with every change of the picture
};

// What the encoder and the recorder use of the capture service (tests give
// them stand-ins).
class ScreenPictureSource {
public:
    virtual ~ScreenPictureSource() = default;
    // Registers a consumer that reads at `fps`; returns its id.
    virtual int64_t start(float fps) = 0;
    // Unregisters; an id that is not registered changes nothing. A watcher
    // of the id is never called once this returns.
    virtual void stop(int64_t id) = 0;
    // Calls `onChange` after every new generation of the picture until
    // stop(id), on the thread that made it and with the picture lock held:
    // it only wakes its consumer (it never calls the source). One watcher an
    // id; an id that is not registered gets none.
    virtual void watchPicture(int64_t id, std::function<void()> onChange) = 0;
    // The screen size while running, 0 otherwise.
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual bool running() const = 0;
    virtual void setDrawCursor(bool on) = 0;
    // Always takes the picture lock (unlockPicture always releases it). The
    // pointer is valid until then only: a consumer never keeps it.
    virtual ScreenPicture lockPicture() = 0;
    virtual void unlockPicture() = 0;
    // With the picture lock held: the rows that may differ between the
    // picture of `generation` and the current one (none when that is the
    // current one, all when it is too old to tell).
    virtual RowSpan changedRowsSince(uint64_t generation)
    {
        (void)generation;
        return {0, height()};
    }
};

struct ScreenCaptureOptions {
    std::string programFolder;         // where VRIXWin10Impl, libVRIX.so and Orvento are looked for
    uint32_t frameTimeoutMs = 2000;    // library path without a frame this long: grab here
    uint32_t childEndWaitMs = 2000;    // capture program: SIGTERM, this long, then SIGKILL
    // everyTick grabs on every tick whatever changed: for measurements only.
    enum class GrabPolicy { onChange, everyTick } grabPolicy = GrabPolicy::onChange;
};

class ScreenCaptureService : public ScreenPictureSource {
public:
    // Starts the capture program when it can run here (it and the library
    // lie in the program folder, and there is an X display); it is started
    // again when it ends (see CaptureProgram).
    explicit ScreenCaptureService(ScreenCaptureOptions options);
    // Stops capture, ends the capture program (through Orvento when it is
    // there, and in any case by its handle) and frees everything.
    ~ScreenCaptureService() override;
    ScreenCaptureService(const ScreenCaptureService&) = delete;
    ScreenCaptureService& operator=(const ScreenCaptureService&) = delete;

    int64_t start(float fps) override;
    void stop(int64_t id) override;
    void watchPicture(int64_t id, std::function<void()> onChange) override;
    int width() const override;
    int height() const override;
    bool running() const override;
    void setDrawCursor(bool on) override { drawCursor_.store(on); }
    ScreenPicture lockPicture() override;
    void unlockPicture() override { pictureLock_.unlock(); }
    RowSpan changedRowsSince(uint64_t generation) override;

    // The capture library's frame callback; `user` is the service.
    static void onFrame(int width, int height, int linesize, const void* data, void* user);

    // For tests and measurements.
    float rate() const { return rate_.load(); }
    size_t consumerCount() const;
    int64_t grabCount() const { return grabCount_.load(); }
    bool usingLibrary() const { return captureHandle_ != nullptr && !libraryAbandoned_.load(); }
    bool windows8() const { return windows8_; }
    // The running capture program (replaced when it is started again).
    const ProcessHandle* captureProgram() const { return captureProgram_ ? captureProgram_->current() : nullptr; }
    int captureProgramRestarts() const { return captureProgram_ ? captureProgram_->restarts() : 0; }

private:
    void frame(int width, int height, int linesize, const uint8_t* data);
    void gdiCaptureThread(bool standby);
    bool waitForLibraryToFail();
    bool loadLibrary(int fps);
    void unloadLibrary();
    void endCapture();
    void endCaptureProgram();
    void report(const std::string& what);
    // Under the picture lock: the picture's next generation, which changed
    // `rows` (all of them: {0, screen height}); the watchers are told.
    void noteChange(RowSpan rows);
    RowSpan everyRow() const { return {0, screenHeight_.load()}; }

    ScreenCaptureOptions options_;
    Handle grabThread_;                        // null when not running
    MyMutex consumerLock_;
    MyMutex pictureLock_;
    // The picture: the grab thread's shared memory once it has grabbed, else
    // heapPicture_. Both pointers under the picture lock.
    uint8_t* picture_ = nullptr;
    std::unique_ptr<uint8_t[]> heapPicture_;
    uint64_t generation_ = 0;
    // The rows each of the last generations changed, at generation % size
    // (picture lock).
    struct Change {
        uint64_t generation = 0;
        RowSpan rows;
    };
    std::array<Change, 16> changes_ {};
    std::map<int64_t, std::function<void()>> watchers_;  // by consumer id (picture lock)
    std::atomic<float> rate_ {5.0f};           // frames per second of the grab thread
    std::map<int64_t, float> consumers_;       // id -> frames per second asked for
    std::atomic<bool> stopped_ {true};
    std::atomic<int> screenWidth_ {0}, screenHeight_ {0};
    std::atomic<bool> drawCursor_ {false};
    void* captureHandle_ = nullptr;            // VRIX_Create's result
    void* library_ = nullptr;                  // dlopen handle
    VrixDestroyFunction destroy_ = nullptr;
    bool windows8_ = false;                    // the capture program can run here
    FrameConverter scaler_;                    // under the picture lock

    std::atomic<bool> running_ {false};
    std::atomic<bool> libraryAbandoned_ {false};  // onFrame ignores frames once the grab took over
    std::atomic<int64_t> lastFrameMs_ {0};
    std::atomic<int64_t> grabCount_ {0};
    std::unique_ptr<CaptureProgram> captureProgram_;
    std::mutex reportLock_;
    std::string lastReport_;
};
