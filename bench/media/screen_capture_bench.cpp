// The screen capture service against ffmpeg's x11grab on the same private
// Xvfb (1920 x 1080), one after the other in one run:
// 1. the service unpaced (rate 1000, every tick grabbed) for N seconds: frames
//    a second, CPU seconds of this process and of the X server;
// 2. ffmpeg -f x11grab -framerate 1000 for N seconds, counted the same way;
// 3. the service at 20 frames a second on a static screen: CPU share of one
//    core (process plus X server), and the grabs it made.
//
// usage: media_capture_bench [seconds]   (default 10)
#include "bench_x_server.h"
#include "media/screen_capture_service.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

struct Figures {
    double fps = 0, processCpu = 0, serverCpu = 0;
};

Figures measureService(pid_t server, ScreenCaptureOptions::GrabPolicy policy, float rate, int seconds,
                       int64_t* grabs)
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
    *grabs = service.grabCount() - grabsBefore;
    f.fps = double(*grabs) / elapsed;
    service.stop(id);
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    BenchXServer x;
    if (!x.ok()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    std::printf("screen capture, Xvfb %s 1920x1080x24, %d s each\n", x.display().c_str(), seconds);

    int64_t grabs = 0;
    Figures ours = measureService(x.pid(), ScreenCaptureOptions::GrabPolicy::everyTick, 1000, seconds, &grabs);
    std::printf("service, every tick grabbed : %7.1f fps  cpu %.2f s process + %.2f s X server\n", ours.fps,
                ours.processCpu, ours.serverCpu);

    double serverBefore = processCpuSeconds(x.pid());
    ToolRun ff = runToolMeasured({"ffmpeg", "-nostdin", "-hide_banner", "-f", "x11grab", "-framerate", "1000",
                                  "-video_size", "1920x1080", "-i", x.display(), "-t", std::to_string(seconds),
                                  "-f", "null", "-"});
    double ffServer = processCpuSeconds(x.pid()) - serverBefore;
    long ffFrames = ffmpegFrames(ff.stderrText);
    if (!ff.ok || ffFrames < 0) {
        std::printf("ffmpeg x11grab failed:\n%s\n", ff.stderrText.c_str());
    } else {
        double ffFps = double(ffFrames) / seconds;
        std::printf("ffmpeg x11grab -framerate 1000: %7.1f fps  cpu %.2f s ffmpeg + %.2f s X server\n", ffFps,
                    ff.cpuSeconds, ffServer);
        std::printf("ratio (service / ffmpeg)  : fps %.2fx, cpu %.2fx\n", ours.fps / ffFps,
                    (ours.processCpu + ours.serverCpu) / (ff.cpuSeconds + ffServer));
    }

    Figures idle = measureService(x.pid(), ScreenCaptureOptions::GrabPolicy::onChange, 20, seconds, &grabs);
    std::printf("service, static screen, 20 fps: %.2f %% of one core (process %.3f s + X server %.3f s), %lld grabs\n",
                100.0 * (idle.processCpu + idle.serverCpu) / seconds, idle.processCpu, idle.serverCpu,
                static_cast<long long>(grabs));
    return 0;
}
