// Mirroring latency through the AirPlay binding: a 1280 x 720 60 fps H.264
// stream (ffmpeg testsrc2, libx264 veryfast, zerolatency, no B-frames, made
// at run time) sent by a simulated sender to the stand-in kit of the program
// folder, which calls the binding on its thread; from each frame command to
// its picture presented by the player's surface, beside a bare avcodec
// decode of the same packets. Also the first frame (which waits for the
// player to open) to the first picture.
//
// usage: airplay_bench [seconds]
// Runs on X11 when DISPLAY is set, else on Qt's offscreen platform.
#include "live_player_adapter.h"
#include "h264_bench_stream.h"
#include "latency_series.h"
#include "media/airplay_player_watch.h"
#include "media/airplay_receiver_glue.h"
#include "media/airplay_standin/standin_sender.h"
#include "media/ff_helpers.h"
#include "media/media_player.h"
#include "media/sdl_setup.h"
#include "media/video_static.h"
#include "platform/window_message.h"

#include <QApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// The main dialog's part of mirroring: open the live path, close the player.
struct DialogStandIn : QObject {
    components::MediaPlayer* player = nullptr;
    bool event(QEvent* e) override
    {
        if (!WindowMessage::isWindowMessage(e))
            return QObject::event(e);
        const auto* m = static_cast<WindowMessage*>(e);
        if (m->message() == UM_OPEN_LIVE_VIDEO) {
            player->close();
            player->openLive((m->lParam() & 1) != 0, int(m->wParam() & 0xFFFF), int((m->wParam() >> 16) & 0xFFFF), 0);
        } else if (m->message() == UM_CLOSE_PLAYER) {
            player->close();
        }
        return true;
    }
};

int mirrorRun(const std::vector<Packet>& packets, const char* programDir)
{
    MediaPlayerLinks links;
    links.primaryScreen = [] { return QRect(0, 0, 1920, 1080); };
    MediaPlayer window(links, MediaPlayerOptions{});
    LiveOpenSignal opened;
    LiveOpenWatch watch(std::make_unique<LivePlayerAdapter>(window), opened);
    DialogStandIn dialog;
    dialog.player = &watch;

    std::vector<BenchClock::time_point> sent(packets.size() + 2);
    std::mutex lock;
    LatencySeries series("mirrored (frame command -> shown)");
    LatencySeries first("first frame -> first picture");
    window.surface()->setPresentedHook([&](uint64_t number) {
        const auto now = BenchClock::now();
        std::lock_guard<std::mutex> locker(lock);
        if (number == 0 || number > packets.size())
            return;
        if (first.values.empty())  // whichever picture is shown first
            first.values.push_back(microseconds(now - sent[1]));
        if (number > 1)
            series.values.push_back(microseconds(now - sent[number]));
    });

    AirPlayGlueOptions options;
    options.programFolder = programDir;
    options.serverName = "bench";
    options.player = &watch;
    options.playerOpened = &opened;
    options.mainWindow = [&dialog] { return &dialog; };
    options.kickoutWait = std::chrono::milliseconds(0);
    AirPlayReceiverGlue glue(options);
    if (!glue.start()) {
        std::printf("the stand-in kit did not start (program folder %s)\n", programDir);
        return 1;
    }
    airplay_standin::SimulatedSender sender;
    std::string error;
    if (!sender.attach(std::chrono::seconds(5), error)) {
        std::printf("no kit socket: %s\n", error.c_str());
        return 1;
    }
    sender.connect(airplay_standin::makeSenderRecord("127.0.0.1", "02:00:00:00:00:01", "bench"));
    sender.mode(8);

    std::atomic<bool> done{false};
    std::thread pusher([&] {
        auto next = BenchClock::now() + std::chrono::milliseconds(200);
        for (size_t i = 0; i < packets.size(); ++i) {
            std::this_thread::sleep_until(next);
            {
                std::lock_guard<std::mutex> locker(lock);
                sent[i + 1] = BenchClock::now();  // the player numbers packets from 1
            }
            sender.frame(packets[i].data(), packets[i].size(), int64_t(i) * 1500, kWidth, kHeight);
            next += std::chrono::microseconds(16667);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sender.gone();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pusher.join();
    glue.stop();
    window.close();
    series.lost = int(packets.size() - 1 - series.values.size());
    first.lost = first.values.empty() ? 1 : 0;
    series.print();
    first.print();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const bool x11 = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
    if (!x11)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The kit's socket in a runtime folder of this run alone.
    std::string runtime = (std::filesystem::temp_directory_path() / "qv-airplay-bench.XXXXXX").string();
    if (!mkdtemp(runtime.data()))
        return 1;
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    QApplication app(argc, argv);
    if (x11)
        initSdl();
    const std::string path = runtime + "/mirror.h264";
    if (!makeStream(path, seconds, kWidth, kHeight)) {
        std::printf("ffmpeg failed\n");
        return 1;
    }
    const auto packets = readPackets(path);
    std::printf("1280x720 60 fps H.264, %zu packets, %s\n", packets.size(),
                x11 ? "X11, native window" : "offscreen, software surface");
    bareDecode(packets);
    const int result = mirrorRun(packets, QV_PROGRAM_DIR);
    std::filesystem::remove_all(runtime);
    if (x11)
        quitSdl();
    return result;
}
