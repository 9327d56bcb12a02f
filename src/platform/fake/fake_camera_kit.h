#pragma once
// A camera kit for tests: devices with names the test chooses, set-ups that
// fail on request, and frames the test hands in. It counts the capture
// loops waiting for frames at once and can hold the frame wait (a camera
// that stops delivering). The device list is set before use; the frame and
// the counters may be touched from the test and a capture thread at once.
#include "platform/camera_kit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class FakeCameraKit final : public CameraKit {
public:
    std::vector<std::string> names;  // the devices, in order
    std::set<int> failingSetups;     // device indices whose set-up fails
    int frameWidth = 64;
    int frameHeight = 48;

    // The frame every getPixels copies (B,G,R rows, frameWidth x frameHeight).
    void setFrame(std::vector<uint8_t> bgr)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frame_ = std::move(bgr);
        fresh_ = true;
        changed_.notify_all();
    }
    // While held, the frame wait waits its whole time and finds nothing.
    void holdFrames(bool hold) { hold_.store(hold); }

    std::vector<int> setups;  // devices set up, in order
    std::vector<int> stops;   // devices stopped, in order
    int maxWaiting() const { return maxWaiting_.load(); }
    int framesCopied() const { return copied_.load(); }

    int listDevices() override { return static_cast<int>(names.size()); }
    std::string deviceName(int i) override
    {
        if (i < 0 || i >= kMaxDevices || i >= static_cast<int>(names.size()))
            return std::string();
        return names[i];
    }
    bool setupDevice(int i) override
    {
        setups.push_back(i);
        return !failingSetups.count(i);
    }
    int width(int) override { return frameWidth; }
    int height(int) override { return frameHeight; }
    bool isFrameNew(int, int waitMs) override
    {
        const int now = ++waiting_;
        int seen = maxWaiting_.load();
        while (now > seen && !maxWaiting_.compare_exchange_weak(seen, now)) {
        }
        std::unique_lock<std::mutex> lock(mutex_);
        const bool got = changed_.wait_for(lock, std::chrono::milliseconds(waitMs),
                                           [this] { return fresh_ && !hold_.load(); });
        --waiting_;
        return got;
    }
    bool getPixels(int, uint8_t* bgr) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t bytes = static_cast<size_t>(frameWidth) * frameHeight * 3;
        if (frame_.size() != bytes)
            return false;
        std::memcpy(bgr, frame_.data(), bytes);
        fresh_ = false;
        ++copied_;
        return true;
    }
    void stopDevice(int i) override { stops.push_back(i); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint8_t> frame_;  // mutex_
    bool fresh_ = false;          // mutex_
    std::atomic<bool> hold_{false};
    std::atomic<int> waiting_{0};
    std::atomic<int> maxWaiting_{0};
    std::atomic<int> copied_{0};
};
