// Live video latency, 1920 x 1080 at 60 fps and 1280 x 720 at 30 fps
// (H.264 made by ffmpeg at run time: libx264 veryfast, zerolatency, no
// B-frames) pushed into the player at the stream's rate: from the packet
// handed in to its picture on the X screen (each picture carries its frame
// number in blocks that a watcher reads off the root window,
// screen_frame_number.h), beside a bare avcodec decode of the same packets
// in the same run. The surface's presented hook is printed too (when the X
// server has copied the shared image, or when the renderer's present call
// returned). Also counts the pictures the player skipped as late, those a
// newer one replaced before a paint and those shown behind a newer one, and
// repeats the player run with has-B-frames 1. The goal line compares the
// player's p99 on the screen (the hook's without an X server) with the bare
// decode's p99 + 16.7 ms.
//
// usage: live_player_bench [seconds] [busy threads]
// Busy threads spin beside the player as other work on the machine would.
// It runs on a private Xvfb of 1920 x 1080 (bench_x_server.h; BENCH_X_DISPLAY
// picks the number), the surface on its native window; when none starts, on
// Qt's offscreen platform with the software surface.
#include "bench_x_server.h"
#include "h264_bench_stream.h"
#include "latency_series.h"
#include "media/ff_helpers.h"
#include "media/media_player.h"
#include "media/sdl_setup.h"
#include "media/video_static.h"

#include <QApplication>
#include <QEventLoop>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

// Xlib last: its macros would spoil the headers above.
#include "screen_frame_number.h"

namespace {

// Returns the player's p99 in microseconds, on the screen when `x11`.
double playerRun(const std::vector<Packet>& packets, int hasBFrames, int width, int height, int fps, bool x11)
{
    MediaPlayerOptions options;
    options.liveHasBFrames = hasBFrames;
    MediaPlayerLinks links;
    links.primaryScreen = [] { return QRect(0, 0, 1920, 1080); };
    MediaPlayer player(links, options);
    std::vector<BenchClock::time_point> pushed(packets.size() + 2);
    std::mutex lock;
    LatencySeries series(hasBFrames ? "player, has-B-frames 1 (push -> hook)" : "player (push -> hook)");
    uint64_t lastShown = 0;
    int shownBehind = 0;
    player.surface()->setPresentedHook([&](uint64_t number) {
        const auto now = BenchClock::now();
        std::lock_guard<std::mutex> locker(lock);
        if (number == 0 || number > packets.size())
            return;
        if (number < lastShown)
            ++shownBehind;
        lastShown = std::max(lastShown, number);
        series.values.push_back(microseconds(now - pushed[number]));
    });
    screen_frame_number::Watch screen(width, height, 1920, 1080);
    if (x11 && !screen.start()) {
        std::printf("the screen watch did not start\n");
        return 0;
    }
    if (!player.openLive(true, width, height, 0)) {
        std::printf("openLive failed\n");
        return 0;
    }
    QEventLoop loop;
    size_t maxQueued = 0;
    std::thread pusher([&] {
        auto next = BenchClock::now() + std::chrono::milliseconds(200);
        for (size_t i = 0; i < packets.size(); ++i) {
            std::this_thread::sleep_until(next);
            {
                std::lock_guard<std::mutex> locker(lock);
                pushed[i + 1] = BenchClock::now(); // the queue numbers packets from 1
            }
            player.pushLivePacket(packets[i].data(), int(packets[i].size()));
            maxQueued = std::max(maxQueued, player.liveQueue().packets());
            next += std::chrono::microseconds(1000000 / fps);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QMetaObject::invokeMethod(&loop, [&] { loop.quit(); }, Qt::QueuedConnection);
    });
    // The UI thread waits in its event loop as the hub's does (a loop of
    // processEvents would spin it on a core the player needs).
    loop.exec();
    pusher.join();
    screen.stop();
    const uint64_t replaced = player.surface()->replacedPictures();
    const uint64_t dropped = player.liveQueue().droppedPackets();
    const uint64_t skipped = player.skippedPictures();
    player.close();
    series.lost = int(packets.size() - series.values.size());
    series.print();
    LatencySeries onScreen = screen_frame_number::match(
        hasBFrames ? "player, has-B-frames 1 (push -> on screen)" : "player (push -> on screen)", pushed, screen.take());
    if (x11)
        onScreen.print();
    std::printf("    renderer %s; skipped as late %llu, replaced before a paint %llu, shown behind a newer one %d, dropped by the "
                "queue bound %llu, most packets waiting %zu\n",
                player.surface()->rendererName(), static_cast<unsigned long long>(skipped),
                static_cast<unsigned long long>(replaced), shownBehind,
                static_cast<unsigned long long>(dropped), maxQueued);
    return x11 ? onScreen.at(0.99) : series.at(0.99);
}

void runCase(const std::filesystem::path& folder, int width, int height, int fps, int seconds, bool x11)
{
    const std::string path = (folder / ("live-" + std::to_string(height) + ".h264")).string();
    if (!makeStream(path, seconds, width, height, fps, screen_frame_number::filters(height))) {
        std::printf("ffmpeg failed\n");
        return;
    }
    const auto packets = readPackets(path);
    std::printf("%dx%d %d fps H.264, %zu packets, %s\n", width, height, fps, packets.size(),
                x11 ? "X11, native window" : "offscreen, software surface");
    LatencySeries bare = bareDecode(packets);
    const double bareP99 = bare.at(0.99);
    const double p99 = playerRun(packets, 0, width, height, fps, x11);
    playerRun(packets, 1, width, height, fps, x11);
    const double goal = bareP99 + 16667.0;
    std::printf("  goal: player p99 (%s) %.1f ms <= bare p99 %.1f ms + 16.7 ms = %.1f ms: ratio %.2f (%s)\n\n",
                x11 ? "on screen" : "hook", p99 / 1000.0, bareP99 / 1000.0, goal / 1000.0, p99 / goal, p99 <= goal ? "met" : "missed");
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int busyThreads = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    BenchXServer xServer;
    const bool x11 = xServer.ok();
    if (x11) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        std::printf("private X server %s\n", xServer.display().c_str());
    } else {
        std::printf("no private X server: offscreen\n");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    if (x11)
        initSdl();
    std::atomic<bool> stopBusy{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < busyThreads; ++i)
        busy.emplace_back([&] {
            volatile uint64_t sink = 0;
            while (!stopBusy.load(std::memory_order_relaxed))
                sink = sink + 1;
        });
    if (busyThreads > 0)
        std::printf("%d busy threads beside the player\n", busyThreads);
    const auto folder = std::filesystem::temp_directory_path() / ("qv-live-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    runCase(folder, 1920, 1080, 60, seconds, x11);
    runCase(folder, 1280, 720, 30, seconds, x11);
    std::filesystem::remove_all(folder);
    stopBusy = true;
    for (std::thread& t : busy)
        t.join();
    if (x11)
        quitSdl();
    return 0;
}
