// The capture program on its own Xvfb (1920 x 1080) with a moving pattern,
// read by a client that maps the frame objects as the capture library does:
// 1. per announcement, the time from its arrival to the frame copied out
//    under the frame mutex (p50/p99), beside a plain memcpy of the same frame
//    in the same run, and the copy speed relative to memcpy;
// 2. the capture program's and the X server's CPU on a static screen at
//    20 frames a second.
//
// usage: capture_link_bench [seconds]   (default 10; run on an idle machine,
// nothing else may hold the capture link's names or port)
#include "bench_x_server.h"
#include "capture/common/capture_link.h"
#include "capture/common/shared_object.h"
#include "capture/vrix/link_client.h"
#include "latency_series.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
// Xlib last: its macros clash with the headers above.
#include "bench_screen_painter.h"

namespace {

// The reader: the library's steps without its callback, timing each copy.
struct Reader {
    ShmObject memory;
    std::unique_ptr<SharedFrameMutex> mutex;
    MappedView view;
    int64_t viewSize = 0;
    std::vector<uint8_t> copy = std::vector<uint8_t>(kFrameMemoryBytes);
    std::mutex seriesMutex;
    LatencySeries series{"announcement -> frame copied out"};
    std::atomic<int> announcements{0};
    int64_t lastBytes = 0;

    static void onMessage(int event, const std::string& cmd, const Json::Value* msg, const char*, int, void* user)
    {
        if (event != kLinkEventMessage || cmd != "capture-frame-data")
            return;
        auto* r = static_cast<Reader*>(user);
        const auto arrived = BenchClock::now();
        ++r->announcements;
        int w = 0, h = 0, ls = 0;
        if (!readLinkInt(*msg, "width", w) || !readLinkInt(*msg, "height", h) || !readLinkInt(*msg, "linesize", ls))
            return;
        const int64_t bytes = int64_t(h) * ls;
        if (w <= 0 || h <= 0 || ls < 4 * w || bytes > r->memory.size() || !r->mutex->lockFor(500))
            return;
        if (bytes != r->viewSize) {
            r->viewSize = bytes;
            r->view.map(r->memory, bytes, false);
        }
        if (r->view.data())
            std::memcpy(r->copy.data(), r->view.data(), size_t(bytes));
        r->mutex->unlock();
        const auto copied = BenchClock::now();
        std::lock_guard<std::mutex> lock(r->seriesMutex);
        r->series.values.push_back(microseconds(copied - arrived));
        r->lastBytes = bytes;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    BenchXServer x;
    if (!x.ok()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    char runtime[] = "/tmp/qv-bench-run.XXXXXX";
    if (!mkdtemp(runtime))
        return 1;
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    const pid_t program = spawnTool({std::string(QV_PROGRAM_DIR) + "/VRIXWin10Impl"}, "");
    if (program <= 0) {
        std::fprintf(stderr, "cannot start the capture program\n");
        return 1;
    }
    std::printf("capture link, Xvfb %s 1920x1080x24, %d s each\n", x.display().c_str(), seconds);

    const CaptureLinkNames names = defaultCaptureLinkNames();
    Reader reader;
    LinkClient link(&Reader::onMessage, &reader);
    if (!link.connectLink("127.0.0.1", names.port)) {
        std::fprintf(stderr, "capture program does not listen\n");
        kill(program, SIGKILL);
        return 1;
    }
    ShmError error;
    reader.memory = ShmObject::open(names.frameMemory, false, kFrameMemoryBytes, error);
    reader.mutex = SharedFrameMutex::open(names.frameMutex, error);
    if (!reader.memory.valid() || !reader.mutex) {
        std::fprintf(stderr, "frame objects: %s\n", shmErrorText(error));
        kill(program, SIGKILL);
        return 1;
    }

    // 1. A window moving across the screen every 10 ms, capture at 30 fps.
    {
        BenchPainter pattern(0, 0, 400, 300);
        pattern.fill(0x3080C0);
        Json::Value msg(Json::objectValue);
        msg["frameRate"] = 30;
        link.sendMessage("set-frame-rate", msg);
        const auto end = BenchClock::now() + std::chrono::seconds(seconds);
        for (int step = 0; BenchClock::now() < end; ++step) {
            pattern.move((step * 17) % 1500, (step * 11) % 760);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // memcpy of the same frame between two buffers of this process.
    const int64_t frameBytes = reader.lastBytes > 0 ? reader.lastBytes : int64_t(1920) * 1080 * 4;
    LatencySeries plain("memcpy of the same frame");
    {
        std::vector<uint8_t> from(static_cast<size_t>(frameBytes), 1);
        std::vector<uint8_t> to(static_cast<size_t>(frameBytes));
        for (int i = 0; i < 300; ++i) {
            const auto t0 = BenchClock::now();
            std::memcpy(to.data(), from.data(), size_t(frameBytes));
            plain.values.push_back(microseconds(BenchClock::now() - t0));
            from[size_t(i)] = to[size_t(frameBytes - 1 - i)];
        }
    }
    {
        std::lock_guard<std::mutex> lock(reader.seriesMutex);
        std::printf("frame of %lld bytes, %d announcements\n", static_cast<long long>(frameBytes),
                    reader.announcements.load());
        LatencySeries copied = reader.series;
        copied.print();
        plain.print();
        std::sort(copied.values.begin(), copied.values.end());
        std::sort(plain.values.begin(), plain.values.end());
        if (!copied.values.empty())
            std::printf("speed relative to memcpy (p50): %.2fx\n",
                        plain.values[plain.values.size() / 2] / copied.values[copied.values.size() / 2]);
    }

    // 2. A static screen at 20 fps.
    Json::Value msg(Json::objectValue);
    msg["frameRate"] = 20;
    link.sendMessage("set-frame-rate", msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const int announcedBefore = reader.announcements;
    const double programBefore = processCpuSeconds(program), serverBefore = processCpuSeconds(x.pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double programCpu = processCpuSeconds(program) - programBefore;
    const double serverCpu = processCpuSeconds(x.pid()) - serverBefore;
    std::printf("static screen at 20 fps: %.2f %% of one core (capture program %.3f s + X server %.3f s), "
                "%d announcements\n",
                100.0 * (programCpu + serverCpu) / seconds, programCpu, serverCpu,
                reader.announcements - announcedBefore);

    link.closeLink();
    kill(program, SIGTERM);
    waitpid(program, nullptr, 0);
    rmdir(runtime);
    return 0;
}
