// The grab thread of ScreenCaptureService: the in-process capture from the X
// server's shared memory, paced at the highest rate a consumer asked for.
#include "media/screen_capture_service.h"

#include "capture/common/clock.h"
#include "platform/logger.h"
#include "platform/screen_capture.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

namespace {

constexpr unsigned kStandbyPollMs = 50;

// Pace of one tick in whole milliseconds (at least 1).
unsigned intervalMs(float rate)
{
    float ms = rate > 0 ? 1000.0f / rate : 200.0f;
    return ms < 1.0f ? 1u : static_cast<unsigned>(ms);
}

// Ticks are paced on the monotonic clock at its own resolution, on an
// absolute schedule: a tick that ran long is made up by the next one (up to
// one interval behind; further behind, the schedule restarts from now).
using TickClock = std::chrono::steady_clock;

TickClock::time_point nextTick(TickClock::time_point deadline, float rate)
{
    auto interval = std::chrono::milliseconds(intervalMs(rate));
    auto now = TickClock::now();
    deadline += interval;
    return now - deadline > interval ? now : deadline;
}

}  // namespace

// On the library path: waits while frames keep coming. True when they have
// stopped for frameTimeoutMs and the grab is to take over, false when the
// service stopped first.
bool ScreenCaptureService::waitForLibraryToFail()
{
    while (!stopped_.load()) {
        if (gettime() - lastFrameMs_.load() >= static_cast<int64_t>(options_.frameTimeoutMs)) {
            libraryAbandoned_.store(true);
            report("no frame from the capture program for " + std::to_string(options_.frameTimeoutMs) +
                   " ms: grabbing here");
            return true;
        }
        sleep2(kStandbyPollMs);
    }
    return false;
}

void ScreenCaptureService::gdiCaptureThread(bool standby)
{
    try {
        if (standby && !waitForLibraryToFail())
            return;
        std::string error;
        std::unique_ptr<ScreenGrabber> grabber = openScreenGrabber(&error);
        if (!grabber) {
            report(error);  // the picture stays as it is until the last consumer leaves
            return;
        }
        const int width = screenWidth_.load(), height = screenHeight_.load();
        // This buffer becomes the picture at the first grab: the X server
        // then writes straight into what the consumers read.
        std::unique_ptr<GrabBuffer> own = grabber->createBuffer(width, height, &error);
        if (!own) {
            report(error);
            return;
        }
        std::unique_ptr<GrabBuffer> staging;  // a primary monitor of another size than at start
        bool published = false, cursorWasOn = false, retry = false;
        // Rows of the picture that the next grab reads again whatever the
        // damage: those the cursor was drawn over (so it leaves no trace),
        // all of them after a picture scaled from another size.
        RowSpan staleRows;
        TickClock::time_point deadline = TickClock::now();
        while (!stopped_.load()) {
            bool cursorOn = drawCursor_.load();
            bool changed = grabber->takeChanges(cursorOn);
            const bool everyTick = options_.grabPolicy == ScreenCaptureOptions::GrabPolicy::everyTick;
            if (changed || retry || cursorOn != cursorWasOn || everyTick) {
                ScreenRect rect = grabber->primaryRect();
                CursorImage cursor;
                bool withCursor = cursorOn && grabber->cursor(cursor);
                if (rect.width == width && rect.height == height) {
                    // Only the rows that changed are read again: the damaged
                    // ones, the stale ones and those under the cursor now.
                    RowSpan rows = grabber->damagedRows();
                    if (!published || retry || cursorOn != cursorWasOn || everyTick)
                        rows = {0, height};
                    rows = rows.united(staleRows);
                    const RowSpan cursorNow = withCursor ? RowSpan {std::max(cursor.y - rect.y, 0),
                                                                    std::min(cursor.y - rect.y + cursor.height, height)}
                                                         : RowSpan {};
                    rows = rows.united(cursorNow);
                    retry = false;
                    // The server writes into the picture: under its lock.
                    MyMutexLocker lock(pictureLock_);
                    if (rows.empty()) {
                        // nothing on the picture changed
                    } else if (grabber->grabRows(*own, rect.x, rect.y, rows, &error)) {
                        if (withCursor)
                            blendCursor(own->data(), width, height, own->stride(), rect.x, rect.y, cursor);
                        staleRows = cursorNow;
                        picture_ = own->data();
                        heapPicture_.reset();
                        published = true;
                        noteChange(rows);
                        ++grabCount_;
                    } else {
                        retry = true;
                    }
                } else if (!rect.empty()) {
                    retry = false;
                    staleRows = {0, height};
                    if (!staging || staging->width() != rect.width || staging->height() != rect.height)
                        staging = grabber->createBuffer(rect.width, rect.height, &error);
                    if (staging && grabber->grab(*staging, rect.x, rect.y, &error)) {
                        if (withCursor)
                            blendCursor(staging->data(), rect.width, rect.height, staging->stride(), rect.x,
                                        rect.y, cursor);
                        const uint8_t* source[4] = {staging->data(), nullptr, nullptr, nullptr};
                        const int sourceLines[4] = {staging->stride(), 0, 0, 0};
                        uint8_t* destination[4] = {own->data(), nullptr, nullptr, nullptr};
                        const int destinationLines[4] = {own->stride(), 0, 0, 0};
                        MyMutexLocker lock(pictureLock_);
                        if (scaler_.scale(source, sourceLines, rect.width, rect.height, AV_PIX_FMT_BGRA,
                                          destination, destinationLines, width, height, AV_PIX_FMT_BGRA)) {
                            picture_ = own->data();
                            heapPicture_.reset();
                            published = true;
                            noteChange(everyRow());
                            ++grabCount_;
                        }
                    } else {
                        retry = true;
                    }
                }
                if (retry)
                    report(error);
            }
            cursorWasOn = cursorOn;
            if (grabber->broken()) {
                report("the X connection broke");
                break;  // the picture stays frozen until the last consumer leaves
            }
            deadline = nextTick(deadline, rate_.load());
            std::this_thread::sleep_until(deadline);
        }
        if (published) {
            // Wait for the end of the service before freeing what consumers may read.
            while (!stopped_.load())
                sleep2(kStandbyPollMs);
            MyMutexLocker lock(pictureLock_);
            if (picture_ == own->data())
                picture_ = nullptr;
        }
        staging.reset();
        own.reset();
    } catch (const std::exception& e) {
        logout("screen capture: grab thread ended: %s", e.what());
    }
}
