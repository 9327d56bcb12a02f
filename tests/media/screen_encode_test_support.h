#pragma once
// A picture source for the encoder tests without an X server (a BGRA
// picture whose bar moves on request, its watchers told as the capture
// service tells them), a clock whose time moves only when a test moves it,
// and a consumer that records what the encoder hands it.
#include "media/screen_capture_service.h"
#include "media/screen_encode_service.h"

#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class FakePictureSource : public ScreenPictureSource {
public:
    FakePictureSource(int width, int height)
        : width_(width), height_(height), pixels_(size_t(std::max(width, 1)) * std::max(height, 1) * 4, 0x40)
    {
    }

    int64_t start(float) override
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        ++registered_;
        return ++lastId_;
    }
    void stop(int64_t id) override
    {
        {
            std::lock_guard<std::mutex> lock(stateLock_);
            --registered_;
        }
        std::lock_guard<std::mutex> lock(pictureLock_);
        watchers_.erase(id);
    }
    void watchPicture(int64_t id, std::function<void()> onChange) override
    {
        std::lock_guard<std::mutex> lock(pictureLock_);
        watchers_[id] = std::move(onChange);
    }
    int width() const override { return running() ? width_ : 0; }
    int height() const override { return running() ? height_ : 0; }
    bool running() const override
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        return registered_ > 0 && width_ > 0;
    }
    void setDrawCursor(bool) override {}
    ScreenPicture lockPicture() override
    {
        pictureLock_.lock();
        ScreenPicture p;
        if (width_ > 0 && running()) {
            p.data = pixels_.data();
            p.linesize = width_ * 4;
        }
        p.generation = generation_;
        return p;
    }
    void unlockPicture() override { pictureLock_.unlock(); }

    // Moves a white bar one step to the right.
    void change()
    {
        std::lock_guard<std::mutex> lock(pictureLock_);
        std::memset(pixels_.data(), 0x40, pixels_.size());
        bar_ = (bar_ + 8) % std::max(width_, 1);
        for (int y = 0; y < height_; ++y)
            std::memset(pixels_.data() + (size_t(y) * width_ + bar_) * 4, 0xFF, std::min(16, width_ - bar_) * 4);
        landed();
    }
    // Fills rows [first, end) with one grey level and reports only those
    // rows as changed (changedRowsSince), as the capture service does for
    // damage.
    void paintRows(int first, int end, uint8_t grey)
    {
        std::lock_guard<std::mutex> lock(pictureLock_);
        std::memset(pixels_.data() + size_t(first) * width_ * 4, grey, size_t(end - first) * width_ * 4);
        landed();
        rowsOf_[generation_] = {first, end};
    }
    RowSpan changedRowsSince(uint64_t generation) override
    {
        RowSpan rows;
        for (uint64_t g = generation + 1; g <= generation_; ++g) {
            auto found = rowsOf_.find(g);
            rows = rows.united(found == rowsOf_.end() ? RowSpan {0, height_} : found->second);
        }
        return rows;
    }
    int registered() const
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        return registered_;
    }

private:
    // Under the picture lock.
    void landed()
    {
        ++generation_;
        for (auto& [id, onChange] : watchers_)
            if (onChange)
                onChange();
    }

    const int width_, height_;
    std::vector<uint8_t> pixels_;
    std::mutex pictureLock_;
    mutable std::mutex stateLock_;
    int registered_ = 0;
    int64_t lastId_ = 0;
    uint64_t generation_ = 1;
    std::map<uint64_t, RowSpan> rowsOf_;  // the generations paintRows made
    std::map<int64_t, std::function<void()>> watchers_;
    int bar_ = 0;
};

// The encoder thread's clock for tests: stands still until advance(). A
// wait ends when its condition holds or advance() reaches its deadline.
class FakeEncodeClock : public ScreenEncodeClock {
public:
    time_point now() override
    {
        std::lock_guard<std::mutex> lock(lock_);
        return now_;
    }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point deadline,
                   const std::function<bool()>& done) override
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            waiting_ = &wake;
            deadline_ = deadline;
        }
        // advance() notifies without the waiter's lock: the short real wait
        // covers a notification that falls before this one sleeps.
        while (!done() && now() < deadline)
            wake.wait_for(lock, std::chrono::milliseconds(5));
        std::lock_guard<std::mutex> guard(lock_);
        waiting_ = nullptr;
    }
    void advance(std::chrono::milliseconds by)
    {
        std::condition_variable* wake;
        {
            std::lock_guard<std::mutex> lock(lock_);
            now_ += by;
            wake = waiting_;
        }
        if (wake)
            wake->notify_all();
    }
    // The deadline of the wait under way, when one is.
    bool waitingUntil(time_point* deadline)
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (waiting_)
            *deadline = deadline_;
        return waiting_ != nullptr;
    }
    time_point start() const { return start_; }

private:
    std::mutex lock_;
    const time_point start_ {std::chrono::hours(1)};
    time_point now_ {start_};
    std::condition_variable* waiting_ = nullptr;
    time_point deadline_ {};
};

// Records every call of the encoder's callback.
class PacketRecorder {
public:
    struct Call {
        int kind;
        int size;
        bool keyFrame;
    };
    static void callback(int kind, const char* data, int size, bool keyFrame, void* user)
    {
        auto* self = static_cast<PacketRecorder*>(user);
        std::lock_guard<std::mutex> lock(self->lock_);
        self->calls_.push_back({kind, size, keyFrame});
        if (kind == kScreenEncodePacket && data)
            self->bytes_.append(data, size_t(size));
    }
    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return calls_;
    }
    std::string bytes() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return bytes_;
    }
    size_t packets() const
    {
        size_t n = 0;
        for (const Call& c : calls())
            n += c.kind == kScreenEncodePacket;
        return n;
    }
    size_t stops() const
    {
        size_t n = 0;
        for (const Call& c : calls())
            n += c.kind == kScreenEncodeStopped;
        return n;
    }

private:
    mutable std::mutex lock_;
    std::vector<Call> calls_;
    std::string bytes_;
};

inline ScreenEncodeOptions encodeOptions(int frameRate, int quality = 1, const std::string& edition = "")
{
    ScreenEncodeOptions options;
    options.settings = [=] { return ScreenEncodeSettings {frameRate, quality, edition}; };
    options.screenHeight = [] { return 1080; };
    return options;
}
