// File playback as the room sees and hears it: the offset between a flash on
// the screen and its beep at the speakers, for the hub's player and for
// ffplay, in the same run and the same set-up.
//
// The clip (made by ffmpeg at run time): a black picture that turns white
// for one frame every 1.25 s, with a 60 ms 1 kHz beep that starts at the same
// media time; H.264 + AAC (48 kHz stereo) in MP4, 24 fps (30 frames a
// period). Each player plays it full screen on a private Xvfb of 1920 x 1080
// with SDL's pulseaudio driver into the default sink. Two watchers run on the
// one steady clock:
// - the flash: a 4 x 4 block at the screen's centre read through MIT-SHM
//   about every millisecond; a flash is the first read that is white after
//   dark ones, stamped halfway between that read and the one before;
// - the beep: the onset at the default sink's monitor (parec, as the other
//   sound benchmarks time their clicks).
// offset = beep - flash per event (positive: the sound comes after the
// picture); the first event of each play is left out. Also the player's own
// view at each flash hand-over: picture stamp - the audio reference read after
// the pacing sleep, i.e. how much less (positive) or more the reference moved
// than the time slept. It does not say how far the reference is from what is
// heard (a steady error of the reference does not show in it). It follows the
// sound callbacks, which on PulseAudio come 85 to 115 ms apart for a 92.9 ms
// half in a pattern repeating about every 4.5 halves, near a third of the
// flash period: the flash pictures meet that pattern at nearly the same point
// for a whole play, so the same figure over every picture (past the first 1.5
// periods of a play), which meets it evenly, is given beside it.
//
// usage: av_offset_bench [seconds] [runs] [WxH]   (default 20 3 1280x720)
// Needs PULSE_SERVER naming a server with a null default sink (e.g.
// /work/testenv.sh or scripts/test's server); starts its own Xvfb.
#include "bench_x_server.h"
#include "latency_series.h"
#include "sink_clicks.h"
#include "media/media_player.h"
#include "media/sdl_setup.h"
#include "media/video_static.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros would spoil the headers above.
#include "ui/shm_probe.h"

namespace {

constexpr double kPeriodS = 1.25;
constexpr int kFps = 24; // 30 frames a period
constexpr double kBeepS = 0.06;

using Stamps = std::vector<BenchClock::time_point>;

bool makeClip(const std::string& path, int seconds, const std::string& size)
{
    const std::string period = std::to_string(int(kPeriodS * kFps));
    const std::string video = "color=c=black:s=" + size + ":r=" + std::to_string(kFps) + ":d=" +
                              std::to_string(seconds) +
                              ",drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(mod(n\\," + period +
                              ")\\,0)*gte(n\\," + period + ")'";
    const std::string audio = "aevalsrc=exprs='if(lt(mod(t\\," + std::to_string(kPeriodS) + ")\\," +
                              std::to_string(kBeepS) + ")*gte(t\\,1)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000:c=stereo:d=" +
                              std::to_string(seconds);
    return runToolMeasured({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", video, "-f", "lavfi", "-i", audio,
                            "-c:v", "libx264", "-preset", "veryfast", "-g", "48", "-pix_fmt", "yuv420p", "-c:a",
                            "aac", "-b:a", "128k", "-shortest", path})
        .ok;
}

// Polls the centre block of the screen on a thread of its own and stamps
// each dark-to-white change.
class FlashWatch {
public:
    explicit FlashWatch(int x, int y) : x_(x), y_(y) {}
    ~FlashWatch() { stop(); }
    bool start()
    {
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            return false;
        stop_ = false;
        thread_ = std::thread([this] { loop(); });
        return true;
    }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (display_)
            XCloseDisplay(display_);
        display_ = nullptr;
    }
    Stamps takeFlashes()
    {
        std::lock_guard<std::mutex> locker(lock_);
        return std::move(flashes_);
    }
    // Reads of the block and the longest gap between two, microseconds.
    long reads() const { return reads_; }
    double longestGapUs() const { return longestGapUs_; }

private:
    static bool white(unsigned long p) { return (p >> 16) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200; }
    static bool dark(unsigned long p) { return (p >> 16) < 60 && ((p >> 8) & 0xFF) < 60 && (p & 0xFF) < 60; }
    void loop()
    {
        ShmProbe probe(display_);
        bool wasDark = false;
        BenchClock::time_point previous{};
        while (!stop_) {
            const auto before = BenchClock::now();
            const unsigned long pixel = probe.at(x_, y_);
            const auto after = BenchClock::now();
            const auto at = before + (after - before) / 2;
            if (reads_ > 0)
                longestGapUs_ = std::max(longestGapUs_, microseconds(at - previous));
            ++reads_;
            if (white(pixel) && wasDark) {
                std::lock_guard<std::mutex> locker(lock_);
                flashes_.push_back(previous + (at - previous) / 2);
            }
            if (white(pixel))
                wasDark = false;
            else if (dark(pixel))
                wasDark = true;
            previous = at;
            std::this_thread::sleep_for(std::chrono::microseconds(800));
        }
    }
    const int x_, y_;
    Display* display_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    Stamps flashes_;
    long reads_ = 0;
    double longestGapUs_ = 0;
};

// Signed offsets in microseconds, printed as ms.
struct Offsets {
    std::vector<double> values;
    int lostBeeps = 0; // a beep with no flash within half a period

    double at(double q) const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[size_t(std::lround(q * double(v.size() - 1)))];
    }
    void add(const Offsets& o)
    {
        values.insert(values.end(), o.values.begin(), o.values.end());
        lostBeeps += o.lostBeeps;
    }
    void print(const char* name) const
    {
        std::printf("  %-34s p50 %7.1f ms  p1 %7.1f  p99 %7.1f  spread %6.1f ms  (n=%zu, beeps without flash %d)\n",
                    name, at(0.5) / 1000, at(0.01) / 1000, at(0.99) / 1000, (at(1) - at(0)) / 1000, values.size(),
                    lostBeeps);
    }
};

// Each beep but the first heard (the start of a play settles) against the
// nearest flash.
Offsets match(const Stamps& flashes, const Stamps& beeps)
{
    Offsets out;
    const auto half = std::chrono::microseconds(int64_t(kPeriodS * 1e6 / 2));
    for (auto beep : beeps) {
        if (beep == beeps.front())
            continue;
        const BenchClock::time_point* nearest = nullptr;
        for (const auto& f : flashes)
            if (!nearest || std::abs(microseconds(f - beep)) < std::abs(microseconds(*nearest - beep)))
                nearest = &f;
        if (nearest && std::abs(microseconds(*nearest - beep)) < microseconds(half))
            out.values.push_back(microseconds(beep - *nearest));
        else
            ++out.lostBeeps;
    }
    return out;
}

// Both watchers around one play.
struct Watchers {
    sink_clicks::MonitorReader monitor;
    FlashWatch flash{1920 / 2, 1080 / 2};
    bool start()
    {
        const bool ok = monitor.start() && flash.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return ok;
    }
    Offsets finish(Stamps* flashesOut = nullptr)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        monitor.stop();
        flash.stop();
        std::printf("    (screen block read %ld times, longest gap between two reads %.1f ms)\n", flash.reads(),
                    flash.longestGapUs() / 1000);
        const Stamps flashes = flash.takeFlashes();
        if (flashesOut)
            *flashesOut = flashes;
        return match(flashes, monitor.takeOnsets());
    }
};

void pumpFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct HubRun {
    Offsets offsets;
    Offsets ownView; // stamp - reference at each flash's hand-over
    Offsets ownViewAll; // the same at every hand-over past the first 1.5 periods
    Offsets onScreen; // from a flash's hand-over to the surface until the screen shows it
};

HubRun playThroughHub(MediaPlayer& player, const std::string& file, int seconds)
{
    HubRun run;
    std::mutex lock;
    std::vector<double> ownView;
    std::vector<double> ownViewAll;
    Stamps handOvers;
    const int64_t periodUs = int64_t(kPeriodS * 1e6);
    player.setPictureHook([&](int64_t stamp, int64_t reference) {
        // A flash picture's stamp is a whole period (the stream's rounding aside).
        const int64_t phase = (stamp + 1000) % periodUs;
        if (stamp <= periodUs * 3 / 2)
            return;
        std::lock_guard<std::mutex> locker(lock);
        ownViewAll.push_back(double(stamp - reference));
        if (phase < 2000) {
            ownView.push_back(double(stamp - reference));
            handOvers.push_back(BenchClock::now());
        }
    });
    Watchers watch;
    if (!watch.start()) {
        std::printf("  the watchers did not start\n");
        return run;
    }
    if (!player.openPath(file, MediaSource::ownFile)) {
        std::printf("  the player did not open the clip\n");
        watch.finish();
        return run;
    }
    QElapsedTimer timer;
    timer.start();
    while (player.isOpen() && timer.elapsed() < (seconds + 15) * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (player.isOpen()) {
        std::printf("  the player did not end by itself\n");
        player.close();
    }
    pumpFor(300);
    Stamps flashes;
    run.offsets = watch.finish(&flashes);
    player.setPictureHook({});
    std::lock_guard<std::mutex> locker(lock);
    run.ownView.values = ownView;
    run.ownViewAll.values = ownViewAll;
    for (auto handOver : handOvers) {
        auto shown = std::find_if(flashes.begin(), flashes.end(), [&](auto f) { return f > handOver; });
        if (shown != flashes.end() && *shown - handOver < std::chrono::milliseconds(500))
            run.onScreen.values.push_back(microseconds(*shown - handOver));
    }
    return run;
}

Offsets playThroughFfplay(const std::string& file, int seconds)
{
    Watchers watch;
    if (!watch.start()) {
        std::printf("  the watchers did not start\n");
        return {};
    }
    const auto start = BenchClock::now();
    const pid_t pid = spawnTool({"ffplay", "-v", "error", "-fs", "-autoexit", "-sync", "audio", file}, "");
    if (pid <= 0) {
        std::printf("  ffplay did not start\n");
        watch.finish();
        return {};
    }
    int status = 0;
    const auto deadline = start + std::chrono::seconds(seconds + 15);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (BenchClock::now() > deadline) {
            std::printf("  ffplay did not end by itself\n");
            kill(pid, SIGTERM);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return watch.finish();
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(6, std::atoi(argv[1])) : 20;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string size = argc > 3 ? argv[3] : "1280x720";
    if (!std::getenv("PULSE_SERVER")) {
        std::fprintf(stderr, "PULSE_SERVER not set: run under a private sound server with a null sink\n");
        return 1;
    }
    BenchXServer x;
    if (!x.ok()) {
        std::fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    qputenv("QT_QPA_PLATFORM", "xcb");
    char pattern[] = "/tmp/qv-av-offset.XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern);
    const std::string file = (folder / "flash_beep.mp4").string();
    std::printf("making %d s of %s %d fps H.264 + AAC, a flash and a beep every %.2f s ...\n", seconds,
                size.c_str(), kFps, kPeriodS);
    std::fflush(stdout);
    if (!makeClip(file, seconds, size)) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }

    int result = 0;
    {
        QApplication app(argc, argv);
        initSdl();
        MediaPlayerLinks links;
        links.primaryScreen = [] { return QRect(0, 0, 1920, 1080); };
        MediaPlayer player(links);
        Offsets hubAll, hubView, hubViewAll, hubScreen, ffplayAll;
        for (int r = 1; r <= runs; ++r) {
            std::printf("run %d of %d (offset = beep - flash; positive: the sound comes after the picture)\n", r,
                        runs);
            HubRun hub = playThroughHub(player, file, seconds);
            if (r == 1)
                std::printf("  hub player's renderer: %s\n", player.surface()->rendererName());
            hub.offsets.print("hub player");
            hub.ownView.print("  its own view, stamp - reference");
            hub.ownViewAll.print("  the same at every picture");
            hub.onScreen.print("  flash hand-over -> on screen");
            Offsets reference = playThroughFfplay(file, seconds);
            reference.print("ffplay -sync audio");
            std::printf("  difference of the medians (hub - ffplay): %.1f ms\n",
                        (hub.offsets.at(0.5) - reference.at(0.5)) / 1000);
            std::fflush(stdout);
            hubAll.add(hub.offsets);
            hubView.add(hub.ownView);
            hubViewAll.add(hub.ownViewAll);
            hubScreen.add(hub.onScreen);
            ffplayAll.add(reference);
            if (hub.offsets.values.empty() || reference.values.empty())
                result = 1;
        }
        std::printf("all runs\n");
        hubAll.print("hub player");
        hubView.print("  its own view, stamp - reference");
        hubViewAll.print("  the same at every picture");
        hubScreen.print("  flash hand-over -> on screen");
        ffplayAll.print("ffplay -sync audio");
        const double difference = (hubAll.at(0.5) - ffplayAll.at(0.5)) / 1000;
        std::printf("  difference of the medians (hub - ffplay): %.1f ms (goal: within 40 ms)\n", difference);
        player.close();
    }
    quitSdl();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
