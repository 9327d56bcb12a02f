// The screen encode service over the capture service, beside ffmpeg's
// x11grab + libx264 on the same private Xvfb (1920 x 1080), in one run:
// (a) unpaced at 1920 x 1080, preset ultrafast, every tick encoded: frames a
//     second, CPU seconds of this process and of the X server; the capture
//     runs at the rate the encoder reached in a short first pass, so about
//     every tick has a fresh grab;
// (b) the product's settings (FRAME_RATE 20, QUALITY 1) on a static screen:
//     CPU share of one core, beside ffmpeg at 20 fps with the same scale and crf;
// (c) key-frame request to key packet, p50 and p99 in milliseconds.
//
// usage: media_encode_bench [seconds]   (default 10)
#include "bench_x_server.h"
#include "media/screen_capture_service.h"
#include "media/screen_encode_service.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

using Clock = std::chrono::steady_clock;

struct Counter {
    std::atomic<int64_t> packets {0};
    std::mutex lock;
    Clock::time_point requested {};
    bool waiting = false;
    std::vector<double> latenciesMs;

    static void callback(int kind, const char*, int, bool keyFrame, void* user)
    {
        auto* self = static_cast<Counter*>(user);
        if (kind != kScreenEncodePacket)
            return;
        ++self->packets;
        std::lock_guard<std::mutex> guard(self->lock);
        if (keyFrame && self->waiting) {
            self->latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - self->requested).count());
            self->waiting = false;
        }
    }
};

ScreenEncodeOptions options(int frameRate, int quality, const char* preset, bool measuring)
{
    ScreenEncodeOptions o;
    o.settings = [=] { return ScreenEncodeSettings {frameRate, quality, ""}; };
    o.preset = preset;
    o.paced = !measuring;
    o.skipUnchanged = !measuring;
    return o;
}

struct Run {
    double fps = 0, processCpu = 0, serverCpu = 0;
};

Run unpaced(pid_t server, float captureRate, int seconds)
{
    ScreenCaptureOptions captureOptions;
    captureOptions.grabPolicy = ScreenCaptureOptions::GrabPolicy::everyTick;
    ScreenCaptureService capture(captureOptions);
    int64_t pace = capture.start(captureRate);  // raises the grab rate above the encoder's 30
    ScreenEncodeService encode(capture, options(30, 2, "ultrafast", true));
    Counter counter;
    int64_t handle = encode.addConsumer(&Counter::callback, &counter);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int64_t before = encode.picturesEncoded();
    double processBefore = selfCpuSeconds(), serverBefore = processCpuSeconds(server);
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Run r;
    r.fps = double(encode.picturesEncoded() - before) / elapsed;
    r.processCpu = selfCpuSeconds() - processBefore;
    r.serverCpu = processCpuSeconds(server) - serverBefore;
    encode.removeConsumer(handle);
    capture.stop(pace);
    return r;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

void ffmpegLine(const char* what, const std::vector<std::string>& arguments, pid_t server, int seconds)
{
    double serverBefore = processCpuSeconds(server);
    ToolRun run = runToolMeasured(arguments);
    double serverCpu = processCpuSeconds(server) - serverBefore;
    long frames = ffmpegFrames(run.stderrText);
    if (!run.ok || frames < 0) {
        std::printf("%s failed:\n%s\n", what, run.stderrText.c_str());
        return;
    }
    std::printf("%-34s: %7.1f fps  cpu %.2f s ffmpeg + %.2f s X server (%.1f %% of one core)\n", what,
                double(frames) / seconds, run.cpuSeconds, serverCpu, 100.0 * (run.cpuSeconds + serverCpu) / seconds);
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    av_log_set_level(AV_LOG_ERROR);
    BenchXServer x;
    if (!x.ok()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    std::printf("screen encode, Xvfb %s 1920x1080x24, %d s each, %u cores\n", x.display().c_str(), seconds,
                std::thread::hardware_concurrency());
    const std::string t = std::to_string(seconds);

    // (a)
    Run probe = unpaced(x.pid(), 1000, 3);
    Run a = unpaced(x.pid(), float(std::max(5.0, probe.fps)), seconds);
    std::printf("(a) service unpaced, ultrafast 1080p : %7.1f fps  cpu %.2f s process + %.2f s X server "
                "(capture at %.0f fps)\n",
                a.fps, a.processCpu, a.serverCpu, probe.fps);
    ffmpegLine("(a) ffmpeg x11grab ultrafast 1080p",
               {"ffmpeg", "-nostdin", "-hide_banner", "-f", "x11grab", "-framerate", "1000", "-video_size",
                "1920x1080", "-i", x.display(), "-t", t, "-c:v", "libx264", "-preset", "ultrafast", "-tune",
                "zerolatency", "-f", "null", "-"},
               x.pid(), seconds);

    // (b)
    {
        ScreenCaptureService capture({});
        ScreenEncodeService encode(capture, options(20, 1, "veryfast", false));
        Counter counter;
        int64_t handle = encode.addConsumer(&Counter::callback, &counter);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        int64_t encodedBefore = encode.picturesEncoded();
        double processBefore = selfCpuSeconds(), serverBefore = processCpuSeconds(x.pid());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        double process = selfCpuSeconds() - processBefore, server = processCpuSeconds(x.pid()) - serverBefore;
        std::printf("(b) service, product settings, static: %.2f %% of one core (process %.3f s + X server %.3f s), "
                    "%lld pictures encoded\n",
                    100.0 * (process + server) / seconds, process, server,
                    static_cast<long long>(encode.picturesEncoded() - encodedBefore));

        // (c) on the same stream
        for (int i = 0; i < 40; ++i) {
            {
                std::lock_guard<std::mutex> guard(counter.lock);
                counter.waiting = true;
                counter.requested = Clock::now();
            }
            encode.requestKeyFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(150 + (i * 37) % 100));
        }
        std::vector<double> latencies;
        {
            std::lock_guard<std::mutex> guard(counter.lock);
            latencies = counter.latenciesMs;
        }
        std::printf("(c) key-frame request to key packet : p50 %.1f ms, p99 %.1f ms (%zu samples, 20 fps)\n",
                    percentile(latencies, 0.5), percentile(latencies, 0.99), latencies.size());
        encode.removeConsumer(handle);
    }
    ffmpegLine("(b) ffmpeg x11grab 20 fps, product",
               {"ffmpeg", "-nostdin", "-hide_banner", "-f", "x11grab", "-framerate", "20", "-video_size", "1920x1080",
                "-i", x.display(), "-t", t, "-vf", "scale=1366:768:flags=fast_bilinear", "-c:v", "libx264",
                "-preset", "veryfast", "-tune", "zerolatency", "-crf", "35", "-g", "200", "-bf", "0", "-f", "null",
                "-"},
               x.pid(), seconds);
    return 0;
}
