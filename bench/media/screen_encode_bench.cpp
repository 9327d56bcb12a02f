// The screen encode service over the capture service, beside ffmpeg's
// x11grab + libx264 with the same settings on the same private Xvfb (1920 x
// 1080), in one run. Moving content is a painter process whose full-screen
// window scrolls a textured picture every 16 ms; the static screen is that
// window standing still. For each: pictures a second delivered to a
// consumer, and CPU milliseconds per picture of the encoding process plus
// the X server (the server's share while the painter runs alone, measured
// first, is taken off both):
// (a) the product's settings (FRAME_RATE 20, QUALITY 1: 1366 x 768,
//     veryfast, crf 35), paced, moving and static;
// (b) 1920 x 1080 at 30 fps (QUALITY 2, preset ultrafast), moving: paced
//     as the product paces, at a rate below the screen's (the painter
//     changes every row every 16 ms), so every picture encoded is a new one
//     on both sides;
// (c) key-frame request to key packet, p50 and p99 in milliseconds.
//
// usage: media_encode_bench [seconds]   (default 10)
#include "bench_moving_painter.h"
#include "bench_x_server.h"
#include "media/screen_capture_service.h"
#include "media/screen_encode_service.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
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

ScreenEncodeOptions options(int frameRate, int quality, const char* preset)
{
    ScreenEncodeOptions o;
    o.settings = [=] { return ScreenEncodeSettings {frameRate, quality, ""}; };
    o.preset = preset;
    return o;
}

struct Run {
    double fps = 0, processCpu = 0, serverCpu = 0, frames = 0;
    // CPU milliseconds per picture, the painter's share of the server taken off.
    double msPerFrame(double serverBaselinePerSecond, double seconds) const
    {
        return frames > 0 ? 1000.0 * (processCpu + serverCpu - serverBaselinePerSecond * seconds) / frames : 0;
    }
};

// The encode service (and a capture service of its own) for `seconds`.
Run service(pid_t server, const ScreenEncodeOptions& encodeOptions, int seconds,
            const std::function<void(ScreenEncodeService&, Counter&)>& after = {})
{
    ScreenCaptureService capture(ScreenCaptureOptions {});
    ScreenEncodeService encode(capture, encodeOptions);
    Counter counter;
    int64_t handle = encode.addConsumer(&Counter::callback, &counter);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int64_t before = counter.packets.load();
    double processBefore = selfCpuSeconds(), serverBefore = processCpuSeconds(server);
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Run r;
    r.frames = double(counter.packets.load() - before);
    r.fps = r.frames / elapsed;
    r.processCpu = selfCpuSeconds() - processBefore;
    r.serverCpu = processCpuSeconds(server) - serverBefore;
    if (after)
        after(encode, counter);
    encode.removeConsumer(handle);
    return r;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

Run ffmpeg(const std::vector<std::string>& arguments, pid_t server, int seconds)
{
    double serverBefore = processCpuSeconds(server);
    ToolRun run = runToolMeasured(arguments);
    Run r;
    r.serverCpu = processCpuSeconds(server) - serverBefore;
    long frames = ffmpegFrames(run.stderrText);
    if (!run.ok || frames < 0) {
        std::printf("ffmpeg failed:\n%s\n", run.stderrText.c_str());
        return r;
    }
    r.frames = double(frames);
    r.fps = r.frames / seconds;
    r.processCpu = run.cpuSeconds;
    return r;
}

void compare(const char* what, const Run& ours, const Run& theirs, double baseline, int seconds)
{
    const double a = ours.msPerFrame(baseline, seconds), b = theirs.msPerFrame(baseline, seconds);
    std::printf("%-28s service %6.1f fps %6.2f ms CPU/picture (process %.2f s, X %.2f s) | ffmpeg %6.1f fps %6.2f ms "
                "CPU/picture (ffmpeg %.2f s, X %.2f s) | fps x%.2f, CPU/picture x%.2f\n",
                what, ours.fps, a, ours.processCpu, ours.serverCpu, theirs.fps, b, theirs.processCpu, theirs.serverCpu,
                theirs.fps > 0 ? ours.fps / theirs.fps : 0, b > 0 ? a / b : 0);
}

std::vector<std::string> productFfmpeg(const std::string& display, const std::string& t)
{
    return {"ffmpeg", "-nostdin", "-hide_banner", "-f", "x11grab", "-draw_mouse", "0", "-framerate", "20",
            "-video_size", "1920x1080", "-i", display, "-t", t, "-vf", "scale=1366:768:flags=fast_bilinear",
            "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
            "veryfast", "-tune", "zerolatency", "-crf", "35", "-g", "200", "-bf", "0", "-f", "null", "-"};
}

}  // namespace

int main(int argc, char** argv)
{
    if (int code = runPainterIfAsked(argc, argv); code >= 0)
        return code;
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    av_log_set_level(AV_LOG_ERROR);
    BenchXServer x;
    if (!x.ok()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    cpu_set_t cores;
    CPU_ZERO(&cores);
    sched_getaffinity(0, sizeof cores, &cores);
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("screen encode, Xvfb %s 1920x1080x24, %d s each, %d cores usable, load %.1f\n", x.display().c_str(),
                seconds, CPU_COUNT(&cores), load[0]);
    const std::string t = std::to_string(seconds);
    auto painter = std::make_unique<MovingPainter>(0, 0, 1920, 1080, 16);
    if (!painter->ok()) {
        std::fprintf(stderr, "no painter\n");
        return 1;
    }
    auto serverShare = [&] {
        double before = processCpuSeconds(x.pid());
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return (processCpuSeconds(x.pid()) - before) / 3;
    };
    double baseline = serverShare();
    std::printf("X server with the painter alone: %.1f %% of one core (taken off below)\n", 100 * baseline);

    // (a) moving
    Run ours = service(x.pid(), options(20, 1, "veryfast"), seconds);
    Run theirs = ffmpeg(productFfmpeg(x.display(), t), x.pid(), seconds);
    compare("(a) product 20 fps, moving", ours, theirs, baseline, seconds);

    // (b) moving, 1080p30
    ours = service(x.pid(), options(30, 2, "ultrafast"), seconds);
    theirs = ffmpeg({"ffmpeg", "-nostdin", "-hide_banner", "-f", "x11grab", "-draw_mouse", "0", "-framerate", "30",
                     "-video_size", "1920x1080", "-i", x.display(), "-t", t, "-pix_fmt", "yuv420p", "-c:v",
                     "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-crf", "27", "-g", "300", "-bf",
                     "0", "-f", "null", "-"},
                    x.pid(), seconds);
    compare("(b) 1080p30 ultrafast", ours, theirs, baseline, seconds);

    // (a) static: the painter's window stays where it was painted last
    painter.reset();
    MovingPainter still(0, 0, 1920, 1080, 1000000);
    if (!still.ok()) {
        std::fprintf(stderr, "no painter\n");
        return 1;
    }
    baseline = serverShare();
    std::vector<double> latencies;
    ours = service(x.pid(), options(20, 1, "veryfast"), seconds,
                   [&latencies](ScreenEncodeService& encode, Counter& counter) {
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
                       std::lock_guard<std::mutex> guard(counter.lock);
                       latencies = counter.latenciesMs;
                   });
    theirs = ffmpeg(productFfmpeg(x.display(), t), x.pid(), seconds);
    compare("(a) product 20 fps, static", ours, theirs, baseline, seconds);
    std::printf("    (static: the service encodes an unchanged screen once a second, so its CPU per second is the "
                "figure: service %.2f %%, ffmpeg %.2f %% of one core)\n",
                100 * (ours.processCpu + ours.serverCpu - baseline * seconds) / seconds,
                100 * (theirs.processCpu + theirs.serverCpu - baseline * seconds) / seconds);
    std::printf("(c) key-frame request to key packet : p50 %.1f ms, p99 %.1f ms (%zu samples, 20 fps, static)\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99), latencies.size());
    return 0;
}
