#pragma once
// Clicks timed at the PulseAudio default sink's monitor, for the sound
// benchmarks: a monitor reader (parec) that stamps each click onset, a
// matcher from send times to onsets, and the reference path (the same PCM
// written by pacat into the same sink, timed by the same reader).
#include "latency_series.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sink_clicks {

constexpr int kRate = 44100;
// One click every 1.25 s: a delay of up to about a second is still matched
// to its own click, not to a later one.
constexpr double kPeriodS = 1.25;

// ffmpeg's lavfi source of `seconds` of 3 ms clicks.
inline std::string source(double seconds)
{
    return "aevalsrc=exprs='if(lt(mod(t\\," + std::to_string(kPeriodS) + ")\\,0.003)\\,0.8\\,0)':s=" +
           std::to_string(kRate) + ":d=" + std::to_string(seconds);
}

// The frame of click k.
inline int64_t clickFrame(int k) { return int64_t(std::llround(k * kPeriodS * kRate)); }

// Reads the default sink's monitor through parec and records the arrival
// time of each click onset (a loud sample after at least 100 ms of quiet).
class MonitorReader {
public:
    ~MonitorReader() { stop(); }
    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execlp("parec", "parec", "-d", "@DEFAULT_MONITOR@", "--format=s16le", "--rate=44100", "--channels=2",
                   "--latency-msec=5", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
        thread_ = std::thread([this] { loop(); });
        return pid_ > 0;
    }
    void stop()
    {
        if (pid_ > 0)
            kill(pid_, SIGTERM);
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        pid_ = fd_ = -1;
    }
    std::vector<BenchClock::time_point> takeOnsets()
    {
        std::lock_guard<std::mutex> locker(lock_);
        return std::move(onsets_);
    }

private:
    void loop()
    {
        int16_t buffer[2048];
        long quiet = 0;
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return;
            const auto now = BenchClock::now();
            const int frames = int(n / 4);
            for (int i = 0; i < frames; ++i) {
                if (std::abs(buffer[2 * i]) > 8000) {
                    if (quiet > kRate / 10) {
                        // The onset played (frames - i) frames before this read returned.
                        std::lock_guard<std::mutex> locker(lock_);
                        onsets_.push_back(now - std::chrono::microseconds(int64_t(frames - i) * 1000000 / kRate));
                    }
                    quiet = 0;
                } else {
                    ++quiet;
                }
            }
        }
    }
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread thread_;
    std::mutex lock_;
    std::vector<BenchClock::time_point> onsets_;
};

// Matches each click's send time to the first onset after it and prints the
// series. The clicks of the first `skipS` seconds are left out (a stream of
// the sound server takes a second or two to start on a loaded machine);
// prints the median of the first and the last third as well, and on runs of
// more than two minutes of the first and the last minute, which tells
// whether the delay grows.
inline void report(const char* name, const std::vector<BenchClock::time_point>& sent,
                   const std::vector<BenchClock::time_point>& onsets, double skipS = 2.0)
{
    LatencySeries series(name), first("  first third"), last("  last third");
    LatencySeries firstMinute("  first minute"), lastMinute("  last minute");
    size_t j = 0;
    const auto begin = sent.empty() ? BenchClock::time_point{} : sent.front();
    const auto span = sent.empty() ? BenchClock::duration{} : sent.back() - begin;
    for (auto t : sent) {
        if (t - begin < std::chrono::duration<double>(skipS))
            continue;
        while (j < onsets.size() && onsets[j] < t)
            ++j;
        if (j < onsets.size() && onsets[j] - t < std::chrono::milliseconds(int(kPeriodS * 1000 * 0.9))) {
            const double delay = microseconds(onsets[j++] - t);
            series.values.push_back(delay);
            if (t - begin < span / 3)
                first.values.push_back(delay);
            if (t - begin > span * 2 / 3)
                last.values.push_back(delay);
            if (t - begin < std::chrono::minutes(1))
                firstMinute.values.push_back(delay);
            if (begin + span - t < std::chrono::minutes(1))
                lastMinute.values.push_back(delay);
        } else {
            ++series.lost;
        }
    }
    series.print();
    first.print();
    last.print();
    if (span > std::chrono::minutes(2)) {
        firstMinute.print();
        lastMinute.print();
    }
}

// The reference: the 16-bit PCM of `path` (`channels` channels, 44100 Hz)
// written in real time by pacat --latency-msec=46 into the default sink.
inline void pacatReference(const std::string& path, int channels, int clicks)
{
    MonitorReader monitor;
    monitor.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int fds[2];
    if (pipe(fds) != 0)
        return;
    const std::string channelArg = "--channels=" + std::to_string(channels);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        close(fds[1]);
        execlp("pacat", "pacat", "--format=s16le", "--rate=44100", channelArg.c_str(), "--latency-msec=46",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    std::vector<int16_t> chunk(size_t(1024 * channels));
    // pacat takes its first block at once but the next ones only when its
    // stream plays; what is written meanwhile fills the pipe (up to 64 KiB,
    // most of a second) and stays delay for the whole run. So silence goes
    // first, a block at a time and only into an empty pipe, until pacat has
    // taken every block on time for half a second.
    const auto giveUp = BenchClock::now() + std::chrono::seconds(10);
    int onTime = 0;
    while (onTime < 22 && BenchClock::now() < giveUp) {
        int waiting = 0;
        if (ioctl(fds[1], FIONREAD, &waiting) != 0)
            break;
        if (waiting == 0) {
            if (write(fds[1], chunk.data(), chunk.size() * 2) < 0)
                break;
            ++onTime;
        } else {
            onTime = 0;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(1024 * 1000000 / kRate));
    }
    if (onTime < 22)
        std::printf("pacat did not take its blocks on time within 10 s: its figures include a start-up backlog\n");
    FILE* in = std::fopen(path.c_str(), "rb");
    std::vector<BenchClock::time_point> sent;
    const auto begin = BenchClock::now();
    for (int64_t i = 0; in && std::fread(chunk.data(), 2, chunk.size(), in) > 0; ++i) {
        std::this_thread::sleep_until(begin + std::chrono::microseconds(i * 1024 * 1000000 / kRate));
        const auto now = BenchClock::now();
        if (write(fds[1], chunk.data(), chunk.size() * 2) < 0)
            break;
        for (int k = int(sent.size()); k < clicks; ++k) {
            if (clickFrame(k) / 1024 != i)
                break;
            sent.push_back(now + std::chrono::microseconds((clickFrame(k) % 1024) * 1000000 / kRate));
        }
    }
    if (in)
        std::fclose(in);
    close(fds[1]);
    waitpid(pid, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    monitor.stop();
    report("pacat --latency-msec=46 (written -> monitor)", sent, monitor.takeOnsets());
}

}  // namespace sink_clicks
