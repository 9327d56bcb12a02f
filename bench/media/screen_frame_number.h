#pragma once
// The live video benchmarks' clock stop on the X screen's pixels: each
// picture of the test stream carries its frame number (modulo 256) as eight
// black or white blocks along its top-left edge, and a watcher on a thread
// of its own reads that strip of the root window through MIT-SHM about
// every half millisecond and stamps each new number when it first shows
// (halfway between that read and the one before). A picture's latency is
// then from its packet's hand-over to its number on the screen.
//
// The picture is assumed to fill the screen (a 16:9 stream on the 1920 x
// 1080 private server, as the players show it).
#include "latency_series.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace screen_frame_number {

constexpr int kBits = 8;

// A block's side in the stream's pixels.
inline int blockSide(int streamHeight) { return streamHeight / 20; }

// ffmpeg filters after the test source that draw the frame number blocks.
inline std::string filters(int streamHeight)
{
    const int side = blockSide(streamHeight);
    std::string out = ",drawbox=x=0:y=0:w=" + std::to_string(kBits * side) + ":h=" + std::to_string(side) +
                      ":color=black:t=fill";
    for (int bit = 0; bit < kBits; ++bit)
        out += ",drawbox=x=" + std::to_string(bit * side) + ":y=0:w=" + std::to_string(side) + ":h=" +
               std::to_string(side) + ":color=white:t=fill:enable='mod(floor(n/" + std::to_string(1 << bit) +
               ")\\,2)'";
    return out;
}

struct Shown {
    int number = 0; // the frame number modulo 256
    BenchClock::time_point at;
};

class Watch {
public:
    // The stream's size and the screen's.
    Watch(int streamWidth, int streamHeight, int screenWidth, int screenHeight)
    {
        const int side = blockSide(streamHeight);
        for (int bit = 0; bit < kBits; ++bit)
            xs_.push_back((bit * side + side / 2) * screenWidth / streamWidth);
        y_ = side / 2 * screenHeight / streamHeight;
        width_ = xs_.back() + 1;
    }
    ~Watch() { stop(); }
    bool start()
    {
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            return false;
        const int screen = DefaultScreen(display_);
        image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap,
                                 nullptr, &shm_, unsigned(width_), 1);
        shm_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line), IPC_CREAT | 0600);
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        XShmAttach(display_, &shm_);
        XSync(display_, False);
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        stop_ = false;
        thread_ = std::thread([this] { loop(); });
        return true;
    }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (image_) {
            XShmDetach(display_, &shm_);
            shmdt(shm_.shmaddr);
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
        }
        if (display_)
            XCloseDisplay(display_);
        display_ = nullptr;
    }
    std::vector<Shown> take()
    {
        std::lock_guard<std::mutex> locker(lock_);
        return std::move(shown_);
    }

private:
    int read()
    {
        XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, y_, AllPlanes);
        int number = 0;
        for (int bit = 0; bit < kBits; ++bit) {
            const unsigned long p = XGetPixel(image_, xs_[size_t(bit)], 0);
            const int luma = int(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3;
            if (luma > 128)
                number |= 1 << bit;
        }
        return number;
    }
    void loop()
    {
        int last = -1;
        BenchClock::time_point previous{};
        while (!stop_) {
            const auto before = BenchClock::now();
            const int number = read();
            const auto after = BenchClock::now();
            const auto at = before + (after - before) / 2;
            if (number != last && last >= 0) {
                std::lock_guard<std::mutex> locker(lock_);
                shown_.push_back({number, previous + (at - previous) / 2});
            }
            last = number;
            previous = at;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    std::vector<int> xs_;
    int y_ = 0, width_ = 0;
    Display* display_ = nullptr;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<Shown> shown_;
};

// From each handed-over packet (handOver[i]: packet i, numbered from 1,
// holds frame i - 1; a zero time: not handed over) to its frame number on the
// screen: the latest packet of that number handed over before the number
// showed. `from` leaves the first packets out.
inline LatencySeries match(const char* name, const std::vector<BenchClock::time_point>& handOver,
                           const std::vector<Shown>& shown, size_t from = 1)
{
    LatencySeries series(name);
    std::vector<bool> seen(handOver.size(), false);
    for (const Shown& s : shown) {
        size_t best = 0;
        for (size_t i = 1; i < handOver.size(); ++i) {
            if (handOver[i] == BenchClock::time_point{} || handOver[i] > s.at)
                continue;
            if (int((i - 1) % 256) == s.number)
                best = i;
        }
        if (best >= from && !seen[best] && s.at - handOver[best] < std::chrono::seconds(1)) {
            seen[best] = true;
            series.values.push_back(microseconds(s.at - handOver[best]));
        }
    }
    size_t handed = 0;
    for (size_t i = from; i < handOver.size(); ++i)
        if (handOver[i] != BenchClock::time_point{})
            ++handed;
    series.lost = int(handed - series.values.size());
    return series;
}

}  // namespace screen_frame_number
