/*
 * Keeps one shared picture of the primary monitor for a changing set of consumers. The first start
 * makes the picture, tries the capture library where the program folder allows it and starts the
 * grab thread; the last stop undoes this through endCapture. Library frames arrive through
 * onFrame, are copied or scaled under the picture lock and end in noteChange, which numbers the
 * new picture and wakes the watchers. Readers bracket their access with lockPicture and
 * unlockPicture, and ask changedRowsSince in between.
 */
#include "media/screen_capture_service.h"

#include "capture/common/clock.h"
#include "platform/logger.h"
#include "platform/screen_capture.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>

namespace {

// Also the floor of the rate: start only raises it and stop recomputes from here, so a lone
// consumer asking for 2 still leaves it at 5.
constexpr float kIdleRate = 5.0f;

// Consumer ids: increasing for the process's life, never reused (two
// registrations within one millisecond still get two ids).
int64_t nextConsumerId()
{
    // Incremented before use, so the first id is 1 and 0 is never a registered consumer.
    static std::atomic<int64_t> last {0};
    return ++last;
}

bool isExecutableFile(const std::string& path)
{
    // With an error code a missing or unreadable path gives false instead of an exception.
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored) && access(path.c_str(), X_OK) == 0;
}

bool isFile(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

ScreenCaptureService::ScreenCaptureService(ScreenCaptureOptions options) : options_(std::move(options))
{
    const std::string& folder = options_.programFolder;
    windows8_ = !folder.empty() && isExecutableFile(folder + "/VRIXWin10Impl") && isFile(folder + "/libVRIX.so") &&
                xDisplayAvailable();
    if (windows8_) {
        logout("RUN VRIXWin10Impl");
        CaptureProgramOptions program;
        program.program = folder + "/VRIXWin10Impl";
        captureProgram_ = std::make_unique<CaptureProgram>(program);
        // windows8_ stays true even so: start still tries the library, and the code that ends the
        // program copes with a null pointer.
        if (!captureProgram_->started())
            captureProgram_.reset();
    }
}

ScreenCaptureService::~ScreenCaptureService()
{
    {
        MyMutexLocker lock(consumerLock_);
        {
            MyMutexLocker pictureLock(pictureLock_);
            // endCapture below notes one more change of the picture; with the watchers gone first,
            // that wakes no consumer during destruction.
            watchers_.clear();
        }
        endCapture();
        consumers_.clear();
    }
    if (windows8_)
        endCaptureProgram();
    MyMutexLocker lock(pictureLock_);
    scaler_.release();
}

int64_t ScreenCaptureService::start(float fps)
{
    MyMutexLocker lock(consumerLock_);
    if (consumers_.empty()) {
        stopped_.store(false);
        libraryAbandoned_.store(false);
        std::string error;
        ScreenRect screen = queryPrimaryMonitor(&error);
        if (screen.empty()) {
            // The consumer is registered all the same and gets an id, but running() stays false
            // and the sizes read 0.
            report(error.empty() ? "no primary monitor" : error);
        } else {
            // The sizes come before the picture, because everyRow below and the library's frames
            // read them.
            screenWidth_.store(screen.width);
            screenHeight_.store(screen.height);
            {
                MyMutexLocker pictureLock(pictureLock_);
                // The trailing () zeroes the buffer, so a consumer that reads before the first
                // frame sees black, not stray memory. A 1920 x 1080 screen takes 8294400 bytes.
                heapPicture_.reset(new uint8_t[static_cast<size_t>(screen.width) * screen.height * 4]());
                picture_ = heapPicture_.get();
                noteChange(everyRow());
            }
            // Loaded after the picture lock is released and the buffer exists, as frames need
            // both. The library gets the first consumer's rate cut to a whole number (12.5 becomes
            // 12); later consumers change only rate_. A failed load shows as a null
            // captureHandle_, read next.
            if (windows8_)
                loadLibrary(static_cast<int>(fps));
            // On the library path the thread stands by, ready to grab when
            // the library's frames stop.
            bool standby = captureHandle_ != nullptr;
            grabThread_ = startThread([this, standby] { gdiCaptureThread(standby); }, "screen capture: the grab thread");
            running_.store(true);
        }
    }
    rate_.store(std::max(rate_.load(), fps));
    int64_t id = nextConsumerId();
    consumers_[id] = fps;
    return id;
}

void ScreenCaptureService::stop(int64_t id)
{
    MyMutexLocker lock(consumerLock_);
    auto entry = consumers_.find(id);
    if (entry == consumers_.end())
        return;  // unknown or already gone: the others keep their picture
    consumers_.erase(entry);
    {
        // noteChange calls watchers under this lock, so taking it waits out a call in progress
        // before the watcher is erased.
        MyMutexLocker pictureLock(pictureLock_);
        watchers_.erase(id);
    }
    if (!consumers_.empty()) {
        // With consumers at 30 and 15, the rate falls to 15 when the first of them leaves.
        float highest = kIdleRate;
        for (const auto& [other, fps] : consumers_)
            highest = std::max(highest, fps);
        rate_.store(highest);
        return;
    }
    endCapture();
    logout("ScreenCaptureService stopped");
}

// Under the consumer lock: ends whichever path runs and frees the picture.
void ScreenCaptureService::endCapture()
{
    stopped_.store(true);
    running_.store(false);
    // Both writers, the grab thread and then the library, must be finished before the picture's
    // memory goes. The consumer lock is held during this wait, so the grab thread must never take
    // it.
    waitForEvent(grabThread_, kInfiniteWait);
    // Done without the picture lock, which the library's reader thread may be waiting for inside
    // frame().
    unloadLibrary();
    {
        MyMutexLocker lock(pictureLock_);
        picture_ = nullptr;
        heapPicture_.reset();
        // Noted while the screen height is still set, so the span covers the whole old picture;
        // woken consumers then find a null pointer.
        noteChange(everyRow());
    }
    rate_.store(kIdleRate);
    screenWidth_.store(0);
    screenHeight_.store(0);
}

void ScreenCaptureService::watchPicture(int64_t id, std::function<void()> onChange)
{
    MyMutexLocker lock(consumerLock_);
    if (consumers_.count(id) == 0)
        return;
    // The consumer lock is still held, so the id cannot be unregistered between the check and the
    // entry. An empty function removes the watcher.
    MyMutexLocker pictureLock(pictureLock_);
    if (onChange)
        watchers_[id] = std::move(onChange);
    else
        watchers_.erase(id);
}

int ScreenCaptureService::width() const { return running() ? screenWidth_.load() : 0; }
int ScreenCaptureService::height() const { return running() ? screenHeight_.load() : 0; }
bool ScreenCaptureService::running() const { return !stopped_.load() && running_.load(); }

size_t ScreenCaptureService::consumerCount() const
{
    // The lock is not a mutable member, so a const method must cast to take it.
    auto& self = const_cast<ScreenCaptureService&>(*this);
    MyMutexLocker lock(self.consumerLock_);
    return consumers_.size();
}

ScreenPicture ScreenCaptureService::lockPicture()
{
    pictureLock_.lock();
    ScreenPicture picture;
    picture.data = picture_;
    picture.linesize = picture_ ? screenWidth_.load() * 4 : 0;
    picture.generation = generation_;
    return picture;
}

void ScreenCaptureService::noteChange(RowSpan rows)
{
    ++generation_;
    // The array is a ring: with 16 slots, generation 17 lands in slot 1 and replaces generation 1.
    changes_[generation_ % changes_.size()] = Change {generation_, rows};
    for (const auto& [id, onChange] : watchers_)
        onChange();
}

RowSpan ScreenCaptureService::changedRowsSince(uint64_t generation)
{
    if (generation >= generation_)
        return {};
    // At generation 40, a consumer holding 24 gets the union of 25 to 40, just the 16 slots; one
    // holding 23 would need an overwritten slot and gets every row.
    if (generation_ - generation > changes_.size())
        return everyRow();
    RowSpan rows;
    for (uint64_t g = generation + 1; g <= generation_; ++g) {
        const Change& change = changes_[g % changes_.size()];
        if (change.generation != g)
            return everyRow();
        rows = rows.united(change.rows);
    }
    return rows;
}

// ---- the capture library ----

bool ScreenCaptureService::loadLibrary(int fps)
{
    std::string path = options_.programFolder + "/libVRIX.so";
    // RTLD_NOW makes an unresolved symbol fail here, where the grab thread can still do the work,
    // rather than at a later call. RTLD_LOCAL keeps the library's symbols from resolving those of
    // others.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        logout("screen capture: %s", dlerror());
        return false;
    }
    auto create = reinterpret_cast<VrixCreateFunction>(dlsym(library_, "VRIX_Create"));
    destroy_ = reinterpret_cast<VrixDestroyFunction>(dlsym(library_, "VRIX_Destroy"));
    if (!create || !destroy_) {
        logout("screen capture: %s lacks VRIX_Create or VRIX_Destroy", path.c_str());
        // No capture handle exists yet, so this only closes the library and clears the pointers.
        unloadLibrary();
        return false;
    }
    lastFrameMs_.store(gettime());
    captureHandle_ = create(fps, &ScreenCaptureService::onFrame, this);
    if (!captureHandle_) {
        unloadLibrary();
        return false;
    }
    lastFrameMs_.store(gettime());  // the wait for a first frame starts now
    return true;
}

void ScreenCaptureService::unloadLibrary()
{
    // The handle goes before dlclose because destroy_ points into the library's code. Each step
    // tests its own pointer, so this also serves after a partial load or none.
    if (captureHandle_ && destroy_)
        destroy_(&captureHandle_);
    captureHandle_ = nullptr;
    destroy_ = nullptr;
    if (library_)
        dlclose(library_);
    library_ = nullptr;
}

void ScreenCaptureService::onFrame(int width, int height, int linesize, const void* data, void* user)
{
    if (auto* self = static_cast<ScreenCaptureService*>(user))
        self->frame(width, height, linesize, static_cast<const uint8_t*>(data));
}

void ScreenCaptureService::frame(int width, int height, int linesize, const uint8_t* data)
{
    // Tested before the time is stamped, so ignored frames do not count as signs of life.
    if (!data || libraryAbandoned_.load())
        return;
    lastFrameMs_.store(gettime());
    // A row shorter than width x 4 bytes would make the copy or the scaler
    // read past the shared view on the last row.
    if (width <= 0 || height <= 0 || linesize < width * 4)
        return;
    MyMutexLocker lock(pictureLock_);
    // The picture may have been freed while this frame waited for the lock.
    if (!picture_)
        return;
    const int screenWidth = screenWidth_.load(), screenHeight = screenHeight_.load();
    const size_t row = static_cast<size_t>(screenWidth) * 4;
    // Copied row by row since source rows may be padded: at width 1366 a picture row is 5464
    // bytes, while linesize may be larger.
    if (width == screenWidth && height == screenHeight) {
        for (int y = 0; y < height; ++y)
            std::memcpy(picture_ + y * row, data + static_cast<size_t>(y) * linesize, row);
    } else {
        const uint8_t* source[4] = {data, nullptr, nullptr, nullptr};
        const int sourceLines[4] = {linesize, 0, 0, 0};
        uint8_t* destination[4] = {picture_, nullptr, nullptr, nullptr};
        const int destinationLines[4] = {static_cast<int>(row), 0, 0, 0};
        // When scaling fails no new generation is noted and no watcher is woken.
        if (!scaler_.scale(source, sourceLines, width, height, AV_PIX_FMT_BGRA, destination, destinationLines,
                           screenWidth, screenHeight, AV_PIX_FMT_BGRA))
            return;
    }
    noteChange(everyRow());
}

// ---- the capture program ----

void ScreenCaptureService::endCaptureProgram()
{
    const std::string& folder = options_.programFolder;
    // A program that ends is otherwise started again, which would undo the steps below.
    if (captureProgram_)
        captureProgram_->stopRestarts();  // before anyone ends it
    if (isExecutableFile(folder + "/Orvento")) {
        SpawnRequest request;
        request.program = folder + "/Orvento";
        request.arguments = {"-kill-one", "vrixwin10impl.exe"};
        request.workingFolder = folder;
        if (auto manager = spawnProcess(request))
            manager->waitFor(options_.childEndWaitMs);
    }
    // Runs whether or not Orvento was there or finished in time.
    if (captureProgram_)
        captureProgram_->end(options_.childEndWaitMs);
    captureProgram_.reset();
}

void ScreenCaptureService::report(const std::string& what)
{
    std::lock_guard<std::mutex> lock(reportLock_);
    // Only a repeat of the latest message is dropped: A, A, B, A is logged as A, B, A.
    if (what == lastReport_)
        return;
    lastReport_ = what;
    logout("screen capture: %s", what.c_str());
}
