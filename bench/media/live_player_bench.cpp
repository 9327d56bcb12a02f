// Live video latency: 1920 x 1080 60 fps H.264 (made by ffmpeg at run time:
// libx264 veryfast, zerolatency, no B-frames) pushed into the player at
// 60 fps; from the packet handed in to its picture presented by the surface,
// beside a bare avcodec decode of the same packets. Also counts pictures
// that a newer one replaced before a paint and pictures shown behind a newer
// one, and repeats the player run with has-B-frames 1.
//
// usage: live_player_bench [seconds]
// With DISPLAY set it runs on X11 (the surface's native window); without,
// Qt's offscreen platform and the software surface.
#include "h264_bench_stream.h"
#include "latency_series.h"
#include "media/ff_helpers.h"
#include "media/media_player.h"
#include "media/sdl_setup.h"
#include "media/video_static.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

void playerRun(const std::vector<Packet>& packets, int hasBFrames)
{
    MediaPlayerOptions options;
    options.liveHasBFrames = hasBFrames;
    MediaPlayerLinks links;
    links.primaryScreen = [] { return QRect(0, 0, 1920, 1080); };
    MediaPlayer player(links, options);
    std::vector<BenchClock::time_point> pushed(packets.size() + 2);
    std::mutex lock;
    LatencySeries series(hasBFrames ? "player, has-B-frames 1 (push -> shown)" : "player (push -> shown)");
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
    if (!player.openLive(true, 1920, 1080, 0)) {
        std::printf("openLive failed\n");
        return;
    }
    std::atomic<bool> done{false};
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
            next += std::chrono::microseconds(16667);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pusher.join();
    const uint64_t replaced = player.surface()->replacedPictures();
    const uint64_t dropped = player.liveQueue().droppedPackets();
    player.close();
    series.lost = int(packets.size() - series.values.size());
    series.print();
    std::printf("    replaced before a paint %llu, shown behind a newer one %d, dropped by the queue bound %llu, "
                "most packets waiting %zu\n",
                static_cast<unsigned long long>(replaced), shownBehind, static_cast<unsigned long long>(dropped),
                maxQueued);
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const bool x11 = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
    if (!x11)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (x11)
        initSdl();
    const auto folder = std::filesystem::temp_directory_path() / ("qv-live-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "live.h264").string();
    if (!makeStream(path, seconds, 1920, 1080)) {
        std::printf("ffmpeg failed\n");
        return 1;
    }
    const auto packets = readPackets(path);
    std::filesystem::remove_all(folder);
    std::printf("1920x1080 60 fps H.264, %zu packets, %s\n", packets.size(),
                x11 ? "X11, native window" : "offscreen, software surface");
    bareDecode(packets);
    playerRun(packets, 0);
    playerRun(packets, 1);
    if (x11)
        quitSdl();
    return 0;
}
