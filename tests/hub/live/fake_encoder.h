#pragma once
// A screen encoder for the live consumers' tests: while registrations exist
// its thread delivers a packet (64 bytes unless set) every 2 ms (a key frame when one was
// asked for, and every 50th), calling the consumers under its consumer lock
// as the real encoder does; the last removal sends kind 3 to that consumer
// and joins the thread; closeAll sends kind 3 to everyone. Bytes 1..8 of a
// packet hold its sequence number. A test whose readers must keep up bounds
// the stream (`limitTo`): the next packet beyond the bound waits until the
// bound is raised (the stream goes at its readers' pace on a loaded machine,
// never faster than every 2 ms).
#include "hub/components/services.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class FakeEncoder final : public components::ScreenEncodeService {
public:
    ~FakeEncoder() override { closeAll(); }

    int64_t addConsumer(components::ScreenEncodeCallback callback) override
    {
        std::lock_guard<std::mutex> life(lifecycle_);
        ++adds;
        bool start;
        {
            std::lock_guard<std::mutex> lock(consumers_mutex_);
            consumers_[++last_] = std::move(callback);
            start = consumers_.size() == 1;
        }
        if (start) {
            join();
            running_ = true;
            thread_ = std::thread([this] { run(); });
        }
        keyRequest_ = true;
        return last_;
    }
    void removeConsumer(int64_t handle) override
    {
        std::lock_guard<std::mutex> life(lifecycle_);
        components::ScreenEncodeCallback last;
        {
            std::lock_guard<std::mutex> lock(consumers_mutex_);
            auto it = consumers_.find(handle);
            if (it == consumers_.end())
                return;
            ++removes;
            if (consumers_.size() > 1) {
                consumers_.erase(it);
                return;
            }
        }
        stop();
        join();  // the thread sends kind 3 to what is listed
        std::lock_guard<std::mutex> lock(consumers_mutex_);
        consumers_.clear();
    }
    void closeAll() override
    {
        std::lock_guard<std::mutex> life(lifecycle_);
        stop();
        join();
        std::lock_guard<std::mutex> lock(consumers_mutex_);
        consumers_.clear();
    }
    bool getHeader(Json::Value& out) override
    {
        if (!running_)
            return false;
        out = Json::Value(Json::objectValue);
        out["width"] = 640;
        out["height"] = 360;
        out["frameRate"] = 20;
        out["bitrate"] = 1024000;
        return true;
    }
    void requestKeyFrame() override { keyRequest_ = true; }
    void raiseStop() override { stop(); }
    void shutdown() override { closeAll(); }

    size_t consumerCount()
    {
        std::lock_guard<std::mutex> lock(consumers_mutex_);
        return consumers_.size();
    }
    bool running() const { return running_; }

    std::atomic<int> adds{0}, removes{0};
    std::atomic<int64_t> packets{0};
    int packetBytes = 64;  // set before the first registration

    // At most `count` packets in all (packets counts them) until the bound
    // is raised; the encoder thread waits for it. Any thread.
    void limitTo(int64_t count) { setLimit(count); }
    void unlimit() { setLimit(INT64_MAX); }

private:
    void run()
    {
        std::vector<char> bytes(size_t(packetBytes), 0);
        char* packet = bytes.data();
        int n = 0;
        while (running_) {
            {
                std::unique_lock<std::mutex> lock(limit_mutex_);
                limit_changed_.wait(lock, [&] { return !running_ || packets.load() < limit_; });
            }
            if (!running_)
                break;
            bool key = keyRequest_.exchange(false) || (n++ % 50) == 0;
            packet[0] = key ? 'K' : 'P';
            int64_t sequence = packets.load();
            std::memcpy(packet + 1, &sequence, sizeof sequence);
            {
                std::lock_guard<std::mutex> lock(consumers_mutex_);
                for (auto& [handle, callback] : consumers_)
                    callback(2, packet, packetBytes, key);
            }
            ++packets;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::lock_guard<std::mutex> lock(consumers_mutex_);
        for (auto& [handle, callback] : consumers_)
            callback(3, nullptr, 0, false);
    }
    void setLimit(int64_t count)
    {
        {
            std::lock_guard<std::mutex> lock(limit_mutex_);
            limit_ = count;
        }
        limit_changed_.notify_all();
    }
    // Ends the thread's loop, also while it waits for the limit.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(limit_mutex_);  // not between its look and its wait
            running_ = false;
        }
        limit_changed_.notify_all();
    }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

    std::mutex lifecycle_;
    std::mutex consumers_mutex_;
    std::map<int64_t, components::ScreenEncodeCallback> consumers_;
    int64_t last_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> keyRequest_{false};
    std::mutex limit_mutex_;
    std::condition_variable limit_changed_;
    int64_t limit_ = INT64_MAX;  // under limit_mutex_
    std::thread thread_;
};
