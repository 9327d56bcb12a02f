// Frame age through the capture library on its own Xvfb (1920 x 1080): a
// bench client turns the whole screen a new colour at t0; the age is the time
// until the host has copied a picture of that colour, over N changes at 30
// frames a second:
// 1. libVRIX.so from the program folder with the real capture program, the
//    host's onFrame copying each frame row by row (as the capture service does);
// 2. the capture service's own in-process XShm grab at 30 fps, its picture
//    polled every 100 us.
//
// usage: vrix_frame_age_bench [changes]   (default 500)
#include "bench_x_server.h"
#include "capture/vrix/vrix.h"
#include "latency_series.h"
#include "media/screen_capture_service.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <random>
// Xlib last: its macros clash with the headers above.
#include "bench_screen_painter.h"

namespace {

constexpr int kCentreX = 960, kCentreY = 540;

uint32_t pixelOf(const uint8_t* frame, int linesize)
{
    const uint8_t* p = frame + size_t(kCentreY) * linesize + kCentreX * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The host of the library: copies every frame, notes when the colour it
// waits for was first copied.
struct Host {
    std::vector<uint8_t> picture = std::vector<uint8_t>(size_t(1920) * 1080 * 4);
    std::atomic<uint32_t> awaited{0xFFFFFFFFu};
    std::atomic<int64_t> seenAtUs{0};
    std::atomic<int> frames{0};

    static void onFrame(int w, int h, int ls, const void* data, void* user)
    {
        auto* host = static_cast<Host*>(user);
        if (w != 1920 || h != 1080)
            return;
        const auto* in = static_cast<const uint8_t*>(data);
        for (int row = 0; row < h; ++row)
            std::memcpy(host->picture.data() + size_t(row) * w * 4, in + size_t(row) * ls, size_t(w) * 4);
        ++host->frames;
        if (pixelOf(host->picture.data(), w * 4) == host->awaited && host->seenAtUs == 0)
            host->seenAtUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                 BenchClock::now().time_since_epoch()).count();
    }
};

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(BenchClock::now().time_since_epoch()).count();
}

// Runs `changes` colour changes; `seenAt` returns the time (us) the colour
// was seen, or 0 while not yet.
void measure(BenchPainter& screen, int changes, LatencySeries& series, const std::function<void(uint32_t)>& await,
             const std::function<int64_t()>& seenAt)
{
    std::mt19937 random(7);
    for (int i = 0; i < changes; ++i) {
        const uint32_t colour = 0x200000u + uint32_t(i % 2 ? 0x40 : 0x80) + (uint32_t(i) << 8 & 0xFF00);
        await(colour);
        const int64_t t0 = nowUs();
        screen.fill(colour);
        int64_t seen = 0;
        while ((seen = seenAt()) == 0 && nowUs() - t0 < 1000000)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (seen == 0)
            ++series.lost;
        else
            series.values.push_back(double(seen - t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 34));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int changes = argc > 1 ? std::atoi(argv[1]) : 500;
    BenchXServer x;
    if (!x.ok()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    char runtime[] = "/tmp/qv-bench-run.XXXXXX";
    if (!mkdtemp(runtime))
        return 1;
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    BenchPainter screen(0, 0, 1920, 1080);
    if (!screen.ok())
        return 1;
    std::printf("frame age, Xvfb %s 1920x1080x24, %d changes at 30 fps\n", x.display().c_str(), changes);

    // 1. Through the library and the capture program.
    LatencySeries library("capture library + program");
    {
        const pid_t program = spawnTool({std::string(QV_PROGRAM_DIR) + "/VRIXWin10Impl"}, "");
        void* module = dlopen((std::string(QV_PROGRAM_DIR) + "/libVRIX.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (program <= 0 || !module) {
            std::fprintf(stderr, "no capture program or library\n");
            return 1;
        }
        auto create = reinterpret_cast<VRIX_CreateFunction>(dlsym(module, "VRIX_Create"));
        auto destroy = reinterpret_cast<VRIX_DestroyFunction>(dlsym(module, "VRIX_Destroy"));
        Host host;
        void* handle = create(30, &Host::onFrame, &host);
        if (!handle) {
            std::fprintf(stderr, "VRIX_Create failed\n");
            kill(program, SIGKILL);
            return 1;
        }
        measure(screen, changes, library,
                [&](uint32_t c) { host.seenAtUs = 0; host.awaited = c; },
                [&] { return host.seenAtUs.load(); });
        destroy(&handle);
        kill(program, SIGTERM);
        waitpid(program, nullptr, 0);
    }

    // 2. The capture service's own grab (an empty program folder: no library).
    LatencySeries own("capture service, in-process grab");
    {
        const std::string empty = std::string(runtime) + "/empty";
        std::filesystem::create_directory(empty);
        ScreenCaptureOptions options;
        options.programFolder = empty;
        ScreenCaptureService service(options);
        const int64_t id = service.start(30);
        std::atomic<uint32_t> awaited{0};
        measure(screen, changes, own, [&](uint32_t c) { awaited = c; },
                [&]() -> int64_t {
                    ScreenPicture picture = service.lockPicture();
                    const bool seen = picture.data && pixelOf(picture.data, picture.linesize) == awaited;
                    service.unlockPicture();
                    return seen ? nowUs() : 0;
                });
        service.stop(id);
        std::filesystem::remove(empty);
    }
    library.print();
    own.print();
    auto p99 = [](LatencySeries s) {
        std::sort(s.values.begin(), s.values.end());
        return s.values.empty() ? 0.0 : s.values[size_t(0.99 * double(s.values.size() - 1))];
    };
    std::printf("p99 difference (library - in-process): %.2f ms\n", (p99(library) - p99(own)) / 1000.0);
    rmdir(runtime);
    return 0;
}
