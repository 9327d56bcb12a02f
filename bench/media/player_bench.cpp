// File playback: audio-video sync and seek time of the player.
// A 1920 x 1080 30 fps H.264 + AAC file (testsrc2 and a tone, libx264
// veryfast, a key frame every 2 s) is made by ffmpeg at run time and played
// with SDL's pulseaudio driver into a null sink:
// - sync error: picture stamp - audio reference at each hand-over to the
//   surface (p50, p99 of the signed value and of its size), and what the
//   sound server reports for the player's stream (buffer and sink latency,
//   pactl) beside the hold the player assumes;
// - seek: from seek() to the first picture of the target's key frame, at 10
//   targets, beside `ffmpeg -ss T -i file -frames:v 1 -f null -` run here.
//
// usage: player_bench [seconds]   (default 60). Uses PULSE_SERVER when set
// (scripts/test's server); otherwise starts a private PulseAudio with a null sink.
#include "latency_series.h"
#include "media/media_player.h"
#include "platform/spawn.h"

#include <QApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

bool run(const std::string& program, const std::vector<std::string>& args, const std::string& output = {})
{
    SpawnRequest request;
    request.program = program;
    request.searchPath = true;
    request.arguments = args;
    int fd = -1;
    if (!output.empty())
        fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    request.stdoutFd = fd;
    auto child = spawnProcess(request);
    if (fd >= 0)
        ::close(fd);
    if (!child)
        return false;
    child->waitFor(kInfiniteWait);
    return child->exitCode() == 0;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

template <typename Done> bool spin(int ms, Done done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

struct Recording {
    std::mutex lock;
    std::vector<std::pair<int64_t, int64_t>> handOvers; // stamp, reference
    std::vector<std::pair<int64_t, BenchClock::time_point>> stamps;
};

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
    char pattern[] = "/tmp/qv-player-bench.XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    const std::string file = (folder / "movie.mp4").string();

    pid_t pulse = -1;
    if (!std::getenv("PULSE_SERVER")) {
        const std::string socket = (folder / "native").string();
        pulse = fork();
        if (pulse == 0) {
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--disable-shm=yes", "-L", ("module-native-protocol-unix socket=" + socket).c_str(), "-L",
                   "module-null-sink sink_name=bench_null", "-L", "module-always-sink",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        for (int i = 0; i < 100 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");

    std::printf("making %d s of 1920x1080 30 fps H.264 + AAC ...\n", seconds);
    std::fflush(stdout);
    if (!run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30", "-f", "lavfi",
                        "-i", "sine=frequency=440:sample_rate=48000", "-t", std::to_string(seconds), "-c:v",
                        "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", file})) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }

    QApplication app(argc, argv);
    MediaPlayerLinks links;
    links.primaryScreen = [] { return QRect(0, 0, 1920, 1080); };
    MediaPlayer player(links);
    Recording rec;
    player.setPictureHook([&](int64_t stamp, int64_t reference) {
        std::lock_guard<std::mutex> locker(rec.lock);
        rec.handOvers.emplace_back(stamp, reference);
        rec.stamps.emplace_back(stamp, BenchClock::now());
    });

    // Sync over the whole file.
    if (!player.openPath(file, MediaSource::ownFile)) {
        std::fprintf(stderr, "the player did not open the file\n");
        return 1;
    }
    spin(5000, [] { return false; });
    const std::string pactl = (folder / "pactl.txt").string();
    run("pactl", {"list", "sink-inputs"}, pactl);
    const int64_t holdTakenUs = player.soundServerHoldUs(); // beside pactl's report
    spin((seconds + 10) * 1000, [&] { return !player.isOpen(); });
    LatencySeries signedError("sync error, stamp - reference"), sizeError("sync error, |stamp - reference|");
    {
        std::lock_guard<std::mutex> locker(rec.lock);
        // The first second settles the clocks (the sound starts with the first pull).
        for (const auto& [stamp, reference] : rec.handOvers)
            if (stamp > 1000000) {
                signedError.values.push_back(double(stamp - reference));
                sizeError.values.push_back(std::fabs(double(stamp - reference)));
            }
        std::printf("pictures handed over: %zu of %d\n", rec.handOvers.size(), seconds * 30);
    }
    {
        std::vector<double> v = signedError.values;
        std::sort(v.begin(), v.end());
        if (!v.empty())
            std::printf("sync error, stamp - reference: p1 %.1f us (video behind), share beyond 40 ms %.2f %%\n",
                        v[v.size() / 100], 100.0 * double(std::count_if(v.begin(), v.end(), [](double x) {
                                                    return std::fabs(x) > 40000;
                                                })) / double(v.size()));
    }
    signedError.print();
    sizeError.print();
    const std::string streams = readText(pactl);
    std::smatch m;
    const std::regex bufferLatency("Buffer Latency: ([0-9]+) usec"), sinkLatency("Sink Latency: ([0-9]+) usec");
    std::printf("sound server, player's stream: buffer latency %s us, sink latency %s us; hold taken %lld us "
                "(%llu answers of the server)\n",
                std::regex_search(streams, m, bufferLatency) ? m[1].str().c_str() : "?",
                std::regex_search(streams, m, sinkLatency) ? m[1].str().c_str() : "?",
                static_cast<long long>(holdTakenUs),
                static_cast<unsigned long long>(player.soundServerAnswers()));

    // Seeks: to the first picture of the key frame at or before each target.
    LatencySeries ours("seek to first picture (player)"), tool("ffmpeg -ss T -frames:v 1 (whole run)");
    for (int i = 0; i < 10; ++i) {
        const int64_t target = int64_t(seconds) * 1000000 * (2 * i + 1) / 21 + 500000;
        if (!player.openPath(file, MediaSource::ownFile))
            break;
        spin(1500, [] { return false; });
        {
            std::lock_guard<std::mutex> locker(rec.lock);
            rec.stamps.clear();
        }
        const auto start = BenchClock::now();
        player.seek(target);
        const int64_t key = target / 2000000 * 2000000;
        double firstUs = -1;
        spin(5000, [&] {
            std::lock_guard<std::mutex> locker(rec.lock);
            for (const auto& [stamp, at] : rec.stamps)
                if (firstUs < 0 && stamp >= key - 1000 && stamp <= target)
                    firstUs = microseconds(at - start);
            return firstUs >= 0;
        });
        if (firstUs >= 0)
            ours.values.push_back(firstUs);
        else
            ++ours.lost;
        player.close();
        const auto toolStart = BenchClock::now();
        char t[32];
        std::snprintf(t, sizeof t, "%.3f", double(target) / 1e6);
        if (run("ffmpeg", {"-v", "error", "-ss", t, "-i", file, "-frames:v", "1", "-f", "null", "-"}))
            tool.values.push_back(microseconds(BenchClock::now() - toolStart));
    }
    ours.print();
    tool.print();

    if (pulse > 0) {
        kill(pulse, SIGTERM);
        waitpid(pulse, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
