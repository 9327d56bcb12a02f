/*
 * Runs a paced capture loop: each tick copies the grabbed image into a private buffer, copies that
 * into the shared memory under the frame mutex, then broadcasts its dimensions. The record, view
 * and view size are locals of the capture thread, so they start afresh with each new thread, while
 * the copy buffer stays with the object. The atomic rate both paces the loop and, at 0, ends it.
 */
#include "capture/vrixwin10impl/win10_vrix.h"
#include "capture/common/clock.h"
#include "capture/common/link_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Desktop duplication's acquire wait and the frame mutex wait (ms).
constexpr int kAcquireWaitMs = 500;
constexpr int kMutexWaitMs = 500;

}  // namespace

Win10VRIX::Win10VRIX(const CaptureLinkNames& names, DesktopGrabber& grabber, AnnouncementSink& link)
    : grabber_(grabber), link_(link)
{
    // The mutex is attempted only once the memory exists, so a failure here leaves mutex_ null.
    memory_ = ShmObject::create(names.frameMemory, kFrameMemoryBytes, error_);
    if (memory_.valid())
        mutex_ = SharedFrameMutex::create(names.frameMutex, error_);
}

Win10VRIX::~Win10VRIX()
{
    // Joining comes first: the capture thread uses the grabber and both shared objects, so none
    // may go while it runs.
    setFrameRate(0);
    grabber_.close();
    memory_.unlinkName();
    if (mutex_)
        mutex_->unlinkName();
}

void Win10VRIX::setFrameRate(int rate)
{
    // Besides limiting load, the upper bound keeps 1000 / rate well above zero.
    rate = std::clamp(rate, 0, kMaxFrameRate);
    frameRate_.store(rate);
    if (rate == 0) {
        // The stored 0 must precede the join, or the loop would never end. The caller blocks while
        // the current tick finishes its waits and its sleep.
        if (thread_.joinable())
            thread_.join();
        return;
    }
    if (!thread_.joinable())
        thread_ = std::thread([this] { captureThread(); });
}

void Win10VRIX::captureThread()
{
    FrameRecord record;
    MappedView view;
    int64_t viewSize = 0;
    bool firstTick = true;
    // Read once per tick: a change to 0 between the test and the division
    // cannot reach the division.
    int rate = frameRate_.load();
    while (rate != 0) {
        // Whole milliseconds: 60 gives 16, 30 gives 33. A tick that overruns its interval is
        // followed at once by the next, with no catching up.
        const int64_t interval = 1000 / rate;
        const int64_t start = gettime();
        if (captureFrame(record, firstTick) && publish(record, view, viewSize))
            announce(record);
        firstTick = false;
        const int64_t elapsed = gettime() - start;
        if (elapsed < interval)
            sleep2(static_cast<unsigned>(interval - elapsed));
        rate = frameRate_.load();
    }
}

bool Win10VRIX::captureFrame(FrameRecord& record, bool firstTick)
{
    if (!grabber_.isOpen() && !grabber_.open())
        return false;  // no display: the next tick tries again from the start
    GrabbedImage image;
    switch (grabber_.acquireNextFrame(firstTick ? 0 : kAcquireWaitMs, image)) {
    case DesktopGrabber::Status::timeout:
        // The record still points into copy_, which only a new image overwrites.
        return true;  // unchanged: publish the previous image again
    case DesktopGrabber::Status::accessLost:
    case DesktopGrabber::Status::failed:
        grabber_.close();
        return false;
    case DesktopGrabber::Status::image:
        break;
    }
    // Four bytes per pixel: a width of 1920 needs a linesize of at least 7680. The 4LL keeps the
    // product from overflowing int.
    if (image.width <= 0 || image.height <= 0 || image.linesize < 4LL * image.width || image.pixels == nullptr)
        return false;
    const int64_t size = static_cast<int64_t>(image.height) * image.linesize;
    if (size > copyCapacity_) {
        // A failed allocation only loses this tick; the old buffer, and the record pointing into
        // it, stay valid.
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
        if (!grown)
            return false;
        copy_ = std::move(grown);
        copyCapacity_ = size;
    }
    std::memcpy(copy_.get(), image.pixels, static_cast<size_t>(size));
    record = {image.width, image.height, image.linesize, copy_.get()};
    return true;
}

bool Win10VRIX::publish(const FrameRecord& record, MappedView& view, int64_t& viewSize)
{
    if (!mutex_ || !mutex_->lockFor(kMutexWaitMs))
        return false;
    // 64-bit size, checked against the object before mapping: past its end
    // Linux raises SIGBUS instead of failing the mapping.
    const int64_t size = static_cast<int64_t>(record.height) * record.linesize;
    // Remaps only when the size changes. Before the first image both sizes are 0, so nothing is
    // mapped or copied, yet true is returned and 0/0/0 is announced.
    if (size != viewSize) {
        viewSize = size;
        if (size <= 0 || size > memory_.size() || !view.map(memory_, size, true))
            view.reset();
    }
    if (view.data() != nullptr && record.data != nullptr)
        std::memcpy(view.data(), record.data, static_cast<size_t>(size));
    mutex_->unlock();
    return true;
}

void Win10VRIX::announce(const FrameRecord& record)
{
    const Json::Value msg = frameAnnouncementMessage({record.width, record.height, record.linesize});
    if (auto packet = buildLinkPacket(kCaptureFrameData, msg))
        link_.broadcast(std::move(packet));
}
