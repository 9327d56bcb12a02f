// The screen capture service against ffmpeg's x11grab on the same private
// Xvfb (1920 x 1080), one after the other in one run, on moving content: a
// painter process whose full-screen window scrolls a textured picture every
// 16 ms (every row changes at every paint), as a room's video or scrolling
// page does. Pictures a second and CPU seconds of the grabbing process plus
// the X server (the server's share while the painter runs alone, measured
// first, is taken off both), then CPU milliseconds a picture:
// 1. at the product's rate, 20 frames a second: the service (grabbing on
//    damage) beside ffmpeg -framerate 20;
// 2. unpaced: the service at rate 1000 with every tick grabbed beside
//    ffmpeg -framerate 1000;
// 3. the painter standing still, at 20 frames a second: the service skips
//    the unchanged screen, ffmpeg grabs it all the same; CPU share of one
//    core of each.
//
// usage: media_capture_bench [seconds]   (default 10)
#include "bench_moving_painter.h"
#include "bench_x_server.h"
#include "media/screen_capture_service.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

struct Figures {
    double fps = 0, processCpu = 0, serverCpu = 0, frames = 0;
    // CPU milliseconds a picture, the painter's share of the server taken off.
    double msPerFrame(double baseline, double seconds) const
    {
        return frames > 0 ? 1000.0 * (processCpu + serverCpu - baseline * seconds) / frames : 0;
    }
    double coreShare(double baseline, double seconds) const
    {
        return 100.0 * (processCpu + serverCpu - baseline * seconds) / seconds;
    }
};

Figures measureService(pid_t server, ScreenCaptureOptions::GrabPolicy policy, float rate, int seconds)
{
    ScreenCaptureOptions options;
    options.grabPolicy = policy;
    ScreenCaptureService service(options);
    int64_t id = service.start(rate);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the first grab and set-up
    int64_t grabsBefore = service.grabCount();
    double processBefore = selfCpuSeconds(), serverBefore = processCpuSeconds(server);
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Figures f;
    f.processCpu = selfCpuSeconds() - processBefore;
    f.serverCpu = processCpuSeconds(server) - serverBefore;
    f.frames = double(service.grabCount() - grabsBefore);
    f.fps = f.frames / elapsed;
    service.stop(id);
    return f;
}

Figures measureFfmpeg(pid_t server, const std::string& display, int rate, int seconds)
{
    double serverBefore = processCpuSeconds(server);
    ToolRun ff = runToolMeasured({"ffmpeg", "-nostdin", "-hide_banner", "-f", "x11grab", "-draw_mouse", "0",
                                  "-framerate", std::to_string(rate), "-video_size", "1920x1080", "-i", display, "-t",
                                  std::to_string(seconds), "-f", "null", "-"});
    Figures f;
    f.serverCpu = processCpuSeconds(server) - serverBefore;
    long frames = ffmpegFrames(ff.stderrText);
    if (!ff.ok || frames < 0) {
        std::printf("ffmpeg x11grab failed:\n%s\n", ff.stderrText.c_str());
        return f;
    }
    f.frames = double(frames);
    f.fps = f.frames / seconds;
    f.processCpu = ff.cpuSeconds;
    return f;
}

void compare(const char* what, const Figures& ours, const Figures& theirs, double baseline, int seconds)
{
    const double a = ours.msPerFrame(baseline, seconds), b = theirs.msPerFrame(baseline, seconds);
    std::printf("%-26s service %7.1f fps %6.2f ms CPU/picture (process %.2f s, X %.2f s) | ffmpeg %7.1f fps %6.2f ms "
                "CPU/picture (ffmpeg %.2f s, X %.2f s) | fps x%.2f, CPU/picture x%.2f\n",
                what, ours.fps, a, ours.processCpu, ours.serverCpu, theirs.fps, b, theirs.processCpu,
                theirs.serverCpu, theirs.fps > 0 ? ours.fps / theirs.fps : 0, b > 0 ? a / b : 0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (int code = runPainterIfAsked(argc, argv); code >= 0)
        return code;
    int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    BenchXServer x;
    if (!x.ok()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("screen capture, Xvfb %s 1920x1080x24, %d s each, load %.1f\n", x.display().c_str(), seconds, load[0]);
    auto serverShare = [&] {
        double before = processCpuSeconds(x.pid());
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return (processCpuSeconds(x.pid()) - before) / 3;
    };
    auto painter = std::make_unique<MovingPainter>(0, 0, 1920, 1080, 16);
    if (!painter->ok()) {
        std::fprintf(stderr, "no painter\n");
        return 1;
    }
    double baseline = serverShare();
    std::printf("X server with the painter alone: %.1f %% of one core (taken off below)\n", 100 * baseline);

    Figures ours = measureService(x.pid(), ScreenCaptureOptions::GrabPolicy::onChange, 20, seconds);
    Figures theirs = measureFfmpeg(x.pid(), x.display(), 20, seconds);
    compare("1. moving, 20 fps", ours, theirs, baseline, seconds);

    ours = measureService(x.pid(), ScreenCaptureOptions::GrabPolicy::everyTick, 1000, seconds);
    theirs = measureFfmpeg(x.pid(), x.display(), 1000, seconds);
    compare("2. moving, unpaced", ours, theirs, baseline, seconds);

    painter.reset();
    MovingPainter still(0, 0, 1920, 1080, 1000000);
    if (!still.ok()) {
        std::fprintf(stderr, "no painter\n");
        return 1;
    }
    baseline = serverShare();
    ours = measureService(x.pid(), ScreenCaptureOptions::GrabPolicy::onChange, 20, seconds);
    theirs = measureFfmpeg(x.pid(), x.display(), 20, seconds);
    compare("3. still, 20 fps", ours, theirs, baseline, seconds);
    std::printf("   (still: CPU share of one core: service %.2f %% in %.0f grabs, ffmpeg %.2f %%)\n",
                ours.coreShare(baseline, seconds), ours.frames, theirs.coreShare(baseline, seconds));
    return 0;
}
