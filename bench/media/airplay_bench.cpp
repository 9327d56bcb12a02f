// Mirroring latency through the AirPlay binding: a 1280 x 720 60 fps H.264
// stream (ffmpeg testsrc2, libx264 veryfast, zerolatency, no B-frames, made
// at run time) sent by a simulated sender to the stand-in kit of the program
// folder, which calls the binding on its thread; from each frame command to
// its picture on the X screen (each picture carries its frame number in
// blocks that a watcher reads off the root window, screen_frame_number.h;
// the surface's presented hook is printed beside it, and is all there is on
// Qt's offscreen platform), beside a bare avcodec decode of the same
// packets. Also the first frame (which waits for the player to open) to the
// first picture presented. The sender mirrors sound as well:
// clicks (16-bit stereo, 44100 Hz, 4096-byte blocks at their times) timed at
// the PulseAudio default sink's monitor, beside the same PCM played by pacat
// into the same sink.
//
// usage: airplay_bench [seconds]
// Runs on X11 when DISPLAY is set, else on Qt's offscreen platform.
#include "live_player_adapter.h"
#include "sink_clicks.h"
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
#include <QScreen>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

// Xlib last: its macros would spoil the headers above.
#include "screen_frame_number.h"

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

int mirrorRun(const std::vector<Packet>& packets, const std::vector<uint8_t>& pcm, int clicks, const char* programDir,
              bool x11)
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
    LatencySeries series("mirrored (frame command -> hook)");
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

    const QSize screenSize = QGuiApplication::primaryScreen()->size();
    screen_frame_number::Watch screen(kWidth, kHeight, screenSize.width(), screenSize.height());
    if (x11 && !screen.start()) {
        std::printf("the screen watch did not start\n");
        return 1;
    }
    sink_clicks::MonitorReader monitor;
    monitor.start();
    std::vector<BenchClock::time_point> clickSent;
    std::atomic<bool> done{false};
    std::thread pusher([&] {
        constexpr size_t kPcmBlock = 4096;  // 1024 frames, about 23 ms
        const auto start = BenchClock::now() + std::chrono::milliseconds(200);
        size_t frame = 0, pcmOffset = 0;
        while (frame < packets.size() || pcmOffset < pcm.size()) {
            const auto frameAt = start + std::chrono::microseconds(int64_t(frame) * 16667);
            const auto pcmAt = start + std::chrono::microseconds(int64_t(pcmOffset / 4) * 1000000 / sink_clicks::kRate);
            if (frame < packets.size() && (pcmOffset >= pcm.size() || frameAt <= pcmAt)) {
                std::this_thread::sleep_until(frameAt);
                {
                    std::lock_guard<std::mutex> locker(lock);
                    sent[frame + 1] = BenchClock::now();  // the player numbers packets from 1
                }
                sender.frame(packets[frame].data(), packets[frame].size(), int64_t(frame) * 1500, kWidth, kHeight);
                ++frame;
            } else {
                std::this_thread::sleep_until(pcmAt);
                const auto now = BenchClock::now();
                const size_t n = std::min(kPcmBlock, pcm.size() - pcmOffset);
                sender.pcm(pcm.data() + pcmOffset, n);
                const int64_t first = int64_t(pcmOffset / 4), end = int64_t((pcmOffset + n) / 4);
                for (int k = int(clickSent.size()); k < clicks && sink_clicks::clickFrame(k) < end; ++k)
                    clickSent.push_back(now + std::chrono::microseconds((sink_clicks::clickFrame(k) - first) *
                                                                        1000000 / sink_clicks::kRate));
                pcmOffset += n;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sender.gone();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pusher.join();
    screen.stop();
    glue.stop();
    window.close();
    series.lost = int(packets.size() - 1 - series.values.size());
    first.lost = first.values.empty() ? 1 : 0;
    series.print();
    if (x11) {
        // The first frame waits for the player to open: left out, as above.
        screen_frame_number::match("mirrored (frame command -> on screen)", sent, screen.take(), 2).print();
    }
    first.print();
    monitor.stop();
    sink_clicks::report("mirrored sound (sent -> monitor)", clickSent, monitor.takeOnsets());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const bool x11 = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
    if (!std::getenv("SDL_AUDIODRIVER"))
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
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
    if (!makeStream(path, seconds, kWidth, kHeight, 60, screen_frame_number::filters(kHeight))) {
        std::printf("ffmpeg failed\n");
        return 1;
    }
    const auto packets = readPackets(path);
    const std::string clickPath = runtime + "/clicks.pcm";
    const int clicks = int(seconds / sink_clicks::kPeriodS);
    std::vector<uint8_t> pcm;
    {
        const std::string command = "ffmpeg -v error -y -f lavfi -i \"" + sink_clicks::source(seconds) +
                                    "\" -ac 2 -f s16le -acodec pcm_s16le " + clickPath;
        FILE* in = std::system(command.c_str()) == 0 ? std::fopen(clickPath.c_str(), "rb") : nullptr;
        if (!in) {
            std::printf("ffmpeg failed (clicks)\n");
            return 1;
        }
        uint8_t block[65536];
        for (size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;)
            pcm.insert(pcm.end(), block, block + n);
        std::fclose(in);
    }
    std::printf("1280x720 60 fps H.264, %zu packets, %s\n", packets.size(),
                x11 ? "X11, native window" : "offscreen, software surface");
    bareDecode(packets);
    const int result = mirrorRun(packets, pcm, clicks, QV_PROGRAM_DIR, x11);
    sink_clicks::pacatReference(clickPath, 2, clicks);
    std::filesystem::remove_all(runtime);
    if (x11)
        quitSdl();
    return result;
}
