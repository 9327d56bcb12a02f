// Audio capture: clicks played into the sink qv_null through a low-latency
// playback stream, each click's arrival timed (1) in our "Loopback"
// callback and (2) in parec reading qv_null.monitor with a 40 ms latency,
// both in the same run; latency p50/p99 side by side, and CPU seconds per
// minute of capture of our capture thread and of parec's process.
//
// usage: audio_capture_bench [clicks]   (default 200; a PulseAudio with the
// sink qv_null reachable, e.g. scripts/test's server through PULSE_SERVER)
#include "latency_series.h"
#include "media/audio_input.h"
#include "platform/spawn.h"

#include <pulse/simple.h>
#include <pulse/error.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// One playback loop on the main thread feeds two independent capture paths, and a detector on each
// path turns incoming samples into onset times. The playback loop records when it hands over each
// click, and the reporting step pairs those times with each path's onsets by position. Two hooks
// called from inside the loop mark the window over which CPU use is measured. Both readers must be
// running before playback begins, and both are stopped before the results are evaluated.
constexpr int kRate = 44100;
constexpr int kChunkFrames = 441;       // 10 ms written at a time
constexpr int kClickPeriodChunks = 20;  // a click every 200 ms
constexpr int kClickFrames = 88;        // 2 ms loud
// Each click is followed by 20 * 441 - 88 = 8732 quiet frames, well above this threshold, so
// successive clicks count separately while samples within one click cannot count twice.
constexpr int kQuietFrames = 4410;      // an onset needs 100 ms of quiet before it
constexpr int kLoud = 4000;

// Arrival times of click onsets in interleaved stereo S16 delivered in blocks.
class ClickDetector {
public:
    // Only the left channel is examined. An onset gets the arrival time of its whole block,
    // wherever in the block it lies, so block size is part of the measured latency. The quiet
    // count carries over between calls, so a click split across two blocks is still one onset.
    void feed(const int16_t* samples, size_t frames, BenchClock::time_point arrived)
    {
        for (size_t i = 0; i < frames; ++i) {
            bool loud = std::abs(samples[2 * i]) > kLoud;
            if (loud && quiet_ >= kQuietFrames) {
                std::lock_guard<std::mutex> lock(mutex_);
                onsets_.push_back(arrived);
            }
            quiet_ = loud ? 0 : quiet_ + 1;
        }
    }
    // True once a block has been delivered, even a silent one; it does not tell whether a click
    // was detected.
    bool heard() const { return fed_; }
    void markFed() { fed_ = true; }
    std::vector<BenchClock::time_point> onsets()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return onsets_;
    }

private:
    std::mutex mutex_;
    std::vector<BenchClock::time_point> onsets_;
    // Touched by the feeding thread alone, hence outside the mutex. It starts at 0, so a click
    // within the first 100 ms is not counted; the warm-up silence in play() covers that.
    long quiet_ = 0;
    std::atomic<bool> fed_ {false};
};

// Measures the calling thread, so it has to be called on the thread whose cost is wanted.
double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// User plus system time of a process from /proc, in seconds.
double processCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself contain spaces or parentheses, so
    // splitting starts after the last closing one. Skipping two characters makes the first token
    // field 3.
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    // Both counts are in clock ticks: at 100 ticks per second, 250 ticks give 2.5 s.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Our capture: the listing's "Loopback" through a callback on the capture thread.
struct OurCapture {
    ClickDetector detector;
    // Running total as of the latest block, published for the main thread; only differences
    // between two readings are used.
    std::atomic<double> cpuSeconds {0};
    AudioInputInterface input;

    static void onBlock(const uint8_t* data, size_t length, void* user)
    {
        auto* self = static_cast<OurCapture*>(user);
        // A stereo 16-bit frame takes 4 bytes, so a 4096-byte block holds 1024 frames.
        self->detector.feed(reinterpret_cast<const int16_t*>(data), length / 4, BenchClock::now());
        self->detector.markFed();
        self->cpuSeconds = threadCpuSeconds();
    }
    bool start()
    {
        std::vector<AudioDeviceInfo> devices;
        AudioInputInterface::listDevices(devices);
        // The first loopback entry decides the outcome. Another sink's monitor brings a warning
        // but is opened all the same.
        for (const AudioDeviceInfo& device : devices) {
            if (device.kind != AudioSourceKind::loopback)
                continue;
            if (device.sourceName != "qv_null.monitor")
                std::fprintf(stderr, "the default sink is not qv_null (%s)\n", device.sourceName.c_str());
            int rate = kRate, channels = 2, bits = 16;
            input.setCallback(onBlock, this);
            return input.open(device, rate, channels, bits) && input.start();
        }
        std::fprintf(stderr, "no Loopback source listed\n");
        return false;
    }
};

// parec on the same monitor, read through a pipe by a thread of ours.
struct ParecCapture {
    ClickDetector detector;
    std::unique_ptr<ProcessHandle> process;
    std::thread reader;
    int fd = -1;

    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        SpawnRequest request;
        request.program = "parec";
        request.searchPath = true;
        request.arguments = {"-d", "qv_null.monitor", "--format=s16le", "--rate=44100", "--channels=2",
                             "--latency-msec=40"};
        request.stdoutFd = fds[1];
        // The parent's copy of the write end is closed right after the spawn. While it stayed
        // open, read() would not report end of file when parec exits, and the join in stop() would
        // hang.
        process = spawnProcess(request);
        ::close(fds[1]);
        // Stored before the process check so that stop() can close it even when the spawn failed.
        fd = fds[0];
        if (!process)
            return false;
        reader = std::thread([this] {
            std::vector<uint8_t> buffer(65536);
            // Bytes of an incomplete frame, 0 to 3, moved to the front for the next read. A read
            // of 4098 bytes yields 1024 frames and carries 2 bytes; without this, later samples
            // would be misaligned.
            size_t carry = 0;
            ssize_t got;
            while ((got = read(fd, buffer.data() + carry, buffer.size() - carry)) > 0) {
                auto arrived = BenchClock::now();
                size_t bytes = carry + size_t(got);
                size_t frames = bytes / 4;
                detector.feed(reinterpret_cast<const int16_t*>(buffer.data()), frames, arrived);
                detector.markFed();
                carry = bytes - frames * 4;
                std::memmove(buffer.data(), buffer.data() + frames * 4, carry);
            }
        });
        return true;
    }
    // The order matters: ending parec closes the pipe's last writer, which lets the reader finish,
    // and only then is the descriptor closed. Each step is guarded, so this also works after a
    // failed start().
    void stop()
    {
        if (process) {
            process->signal(SIGTERM);
            process->waitFor(kInfiniteWait);
        }
        if (reader.joinable())
            reader.join();
        if (fd >= 0)
            ::close(fd);
    }
};

// Writes 10 ms chunks of silence with a click every 200 ms into qv_null; the
// time of each click's write is kept.
std::vector<BenchClock::time_point> play(int clicks, const std::function<void()>& atStart,
                                         const std::function<void()>& atEnd)
{
    pa_sample_spec spec {PA_SAMPLE_S16LE, kRate, 2};
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    // 10 ms is 441 frames, or 1764 bytes. The short target buffer makes pa_simple_write block
    // until there is room, which paces the loop without a sleep.
    attr.tlength = uint32_t(pa_usec_to_bytes(10000, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int error = 0;
    pa_simple* stream =
        pa_simple_new(nullptr, "audio_capture_bench", PA_STREAM_PLAYBACK, "qv_null", "clicks", &spec, nullptr, &attr, &error);
    std::vector<BenchClock::time_point> played;
    if (!stream) {
        std::fprintf(stderr, "no playback stream: %s\n", pa_strerror(error));
        return played;
    }
    std::vector<int16_t> silence(2 * kChunkFrames, 0), click(2 * kChunkFrames, 0);
    for (int i = 0; i < kClickFrames * 2; ++i)
        click[size_t(i)] = 16000;
    const int warmUpChunks = 100; // 1 s: both readers running, the sink awake
    // The last 50 chunks are 500 ms of silence after the final click period. 200 clicks give 100 +
    // 4000 + 50 = 4150 chunks, about 41.5 s.
    const int totalChunks = warmUpChunks + clicks * kClickPeriodChunks + 50;
    for (int chunk = 0; chunk < totalChunks; ++chunk) {
        int since = chunk - warmUpChunks;
        if (since == 0)
            atStart();
        // Clicks fall on chunks 100, 120, 140 and so on. The last condition keeps the tail silent:
        // with 200 clicks, since = 4000 gives 200, which is not below 200.
        bool isClick = since >= 0 && since % kClickPeriodChunks == 0 && since / kClickPeriodChunks < clicks;
        // Stamped before the write, so time spent blocked in it counts towards both paths'
        // latency.
        if (isClick)
            played.push_back(BenchClock::now());
        if (pa_simple_write(stream, (isClick ? click : silence).data(), silence.size() * 2, &error) < 0) {
            std::fprintf(stderr, "playback failed: %s\n", pa_strerror(error));
            break;
        }
    }
    // Also reached after a failed write, so the measuring window is closed in that case too.
    atEnd();
    pa_simple_free(stream);
    return played;
}

void report(const char* name, const std::vector<BenchClock::time_point>& played,
            const std::vector<BenchClock::time_point>& onsets, LatencySeries& series)
{
    // Negative when more onsets were heard than clicks played.
    series.lost = int(played.size()) - int(onsets.size());
    if (onsets.size() != played.size())
        std::fprintf(stderr, "%s: %zu clicks played, %zu heard: matched in order\n", name, played.size(), onsets.size());
    for (size_t i = 0; i < played.size() && i < onsets.size(); ++i)
        series.values.push_back(microseconds(onsets[i] - played[i]));
    series.print();
}

// Works on a copy, leaving the caller's order alone, and rounds the rank down: for 200 values and
// q = 0.99, 197.01 becomes index 197.
double at(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[size_t(q * double(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv)
{
    int clicks = argc > 1 ? std::atoi(argv[1]) : 200;
    if (!std::getenv("PULSE_SERVER"))
        std::fprintf(stderr, "PULSE_SERVER not set: the user's sound server is used\n");

    // The monitor carries what plays after the sink's volume.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string> {"set-sink-mute", "qv_null", "0"}, {"set-sink-volume", "qv_null", "100%"}}) {
        SpawnRequest request;
        request.program = "pactl";
        request.searchPath = true;
        request.arguments = arguments;
        // Each command is awaited, so mute is handled before volume and both before capture
        // starts.
        if (auto child = spawnProcess(request))
            child->waitFor(kInfiniteWait);
    }

    OurCapture ours;
    ParecCapture parec;
    if (!ours.start() || !parec.start()) {
        std::fprintf(stderr, "capture did not start\n");
        parec.stop();
        return 1;
    }
    double ourCpuFrom = 0, parecCpuFrom = 0, ourCpuTo = 0, parecCpuTo = 0;
    BenchClock::time_point from, to;
    // The hooks run on this thread inside play(), so the plain variables they fill need no
    // locking. Starting at the first click leaves the warm-up out of the CPU figures.
    auto played = play(
        clicks,
        [&] {
            from = BenchClock::now();
            ourCpuFrom = ours.cpuSeconds;
            parecCpuFrom = processCpuSeconds(parec.process->pid());
        },
        [&] {
            // Gives the last samples time to reach both readers before the window closes.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            to = BenchClock::now();
            ourCpuTo = ours.cpuSeconds;
            // Read while parec still runs, because its /proc entry is gone once stop() has waited
            // for it.
            parecCpuTo = processCpuSeconds(parec.process->pid());
        });
    ours.input.stop();
    parec.stop();
    if (!ours.detector.heard() || !parec.detector.heard()) {
        std::fprintf(stderr, "a reader heard nothing\n");
        return 1;
    }

    std::printf("audio capture: %d clicks into qv_null, 10 ms playback stream\n", clicks);
    LatencySeries ourSeries("our Loopback callback");
    LatencySeries parecSeries("parec --latency-msec=40");
    report("ours", played, ours.detector.onsets(), ourSeries);
    report("parec", played, parec.detector.onsets(), parecSeries);

    // For 200 clicks the window is about 40.8 s, or 0.68 minutes, so 0.34 s of CPU time becomes
    // 0.5 s per minute.
    double minutes = std::chrono::duration<double>(to - from).count() / 60.0;
    double ourCpu = (ourCpuTo - ourCpuFrom) / minutes;
    double parecCpu = (parecCpuTo - parecCpuFrom) / minutes;
    std::printf("%-40s %8.3f s per minute of capture\n", "CPU, our capture thread", ourCpu);
    std::printf("%-40s %8.3f s per minute of capture\n", "CPU, parec process", parecCpu);
    std::printf("latency ratio ours/parec: p50 %.2f  p99 %.2f  (goal <= 1.25)\n",
                at(ourSeries.values, 0.5) / at(parecSeries.values, 0.5),
                at(ourSeries.values, 0.99) / at(parecSeries.values, 0.99));
    // A short run can use less than one clock tick in parec; the ratio is then printed as 0
    // instead of dividing by zero.
    std::printf("CPU ratio ours/parec: %.2f  (goal <= 2)\n", parecCpu > 0 ? ourCpu / parecCpu : 0.0);
    return 0;
}
