// The lesson recorder over the capture service on a private Xvfb (1920 x
// 1080), beside ffmpeg's x11grab + libx264 ultrafast zerolatency + aac at the
// same bit rate, in one run. Both take their sound from the same PulseAudio
// source, the default sink's monitor (the recorder's system sound; ffmpeg
// -f pulse @DEFAULT_MONITOR@), while a player (ffmpeg -re, a tone over pink
// noise) keeps sound playing into that sink, so both encode sound as a room's
// recording does:
// (a) 1080p30 for N seconds, on moving content (a painter process whose
//     full-screen window scrolls a textured picture every 16 ms; then a
//     1280 x 720 window of it on a still screen) and on a static screen
//     (the full-screen window standing still): real-time factor = 2 x
//     wall / CPU seconds of the recording process (meant to run under
//     `taskset -c 2,3`: above 1 the two cores keep up), frames written /
//     frames expected, and our factor over ffmpeg's;
// (b) 10 pauses with a voice beep pushed 300 ms after each resume, on moving
//     content: how far each beep lands from its place on the picture's time
//     line, against the first beep, and |audio end - video end| from ffprobe.
//
// usage: taskset -c 2,3 recorder_bench [seconds]   (default 30)
// Needs a PulseAudio server (PULSE_SERVER, e.g. the one scripts/test or
// the developer environment starts, whose default sink is a null sink).
#include "bench_moving_painter.h"
#include "bench_x_server.h"
#include "media/screen_capture_service.h"
#include "media/screen_recorder.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/time.h>
}

namespace {

using Clock = std::chrono::steady_clock;

std::string capture(const std::vector<std::string>& arguments)
{
    std::string command;
    for (const std::string& a : arguments)
        command += "'" + a + "' ";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

double streamEnd(const std::string& file, const char* stream)
{
    std::string text = capture({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                "packet=pts_time,duration_time", "-of", "csv=p=0", file});
    double end = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t line = text.find('\n', at);
        std::string row = text.substr(at, line == std::string::npos ? std::string::npos : line - at);
        double pts = 0, duration = 0;
        if (std::sscanf(row.c_str(), "%lf,%lf", &pts, &duration) >= 1)
            end = std::max(end, pts + duration);
        if (line == std::string::npos)
            break;
        at = line + 1;
    }
    return end;
}

std::vector<std::vector<uint8_t>> adtsPackets(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    while (at + 7 <= b.size() && b[at] == 0xFF) {
        size_t length = ((b[at + 3] & 0x03) << 11) | (b[at + 4] << 3) | (b[at + 5] >> 5);
        if (length < 7 || at + length > b.size())
            break;
        out.emplace_back(b.begin() + at, b.begin() + at + length);
        at += length;
    }
    return out;
}

void realTime(const char* what, ScreenCaptureService& service, int seconds, int bitRate)
{
    const std::string ours = "/tmp/qv-recorder-bench.MP4", theirs = "/tmp/qv-recorder-bench-ffmpeg.mp4";
    ScreenRecorder recorder(service);
    if (!recorder.start(ours, false, 30, bitRate)) {
        std::printf("recorder did not start\n");
        return;
    }
    const double cpu0 = selfCpuSeconds();
    const auto t0 = Clock::now();
    recorder.run();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    recorder.stop();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = selfCpuSeconds() - cpu0;
    const RecorderStatistics s = recorder.statistics();
    const double ourFactor = 2 * wall / cpu;
    std::printf("%s: recorder 1080p30 %d s: wall %.2f s, CPU %.2f s, real-time factor %.2f, frames %lld / %.0f "
                "(%.1f%%)\n",
                what, seconds, wall, cpu, ourFactor, static_cast<long long>(s.videoFrames), 30 * wall,
                100.0 * s.videoFrames / (30 * wall));

    const std::string rate = std::to_string(bitRate);
    ToolRun run = runToolMeasured({"ffmpeg", "-y", "-f", "x11grab", "-framerate", "30", "-video_size", "1920x1080",
                                   "-i", std::getenv("DISPLAY"), "-f", "pulse", "-sample_rate", "44100", "-channels",
                                   "2", "-i", "@DEFAULT_MONITOR@", "-t", std::to_string(seconds),
                                   "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-b:v", rate,
                                   "-c:a", "aac", "-b:a", "64k", theirs});
    const double theirFactor = 2.0 * seconds / run.cpuSeconds;
    std::printf("%s: ffmpeg   1080p30 %d s: CPU %.2f s, real-time factor %.2f, frames %ld / %d\n", what, seconds,
                run.cpuSeconds, theirFactor, ffmpegFrames(run.stderrText), 30 * seconds);
    const long theirFrames = ffmpegFrames(run.stderrText);
    const double ourMs = s.videoFrames > 0 ? 1000 * cpu / double(s.videoFrames) : 0;
    const double theirMs = theirFrames > 0 ? 1000 * run.cpuSeconds / double(theirFrames) : 0;
    std::printf("%s: real-time factor, recorder over ffmpeg: x%.2f; CPU per frame %.2f ms against %.2f ms (x%.2f)\n",
                what, ourFactor / theirFactor, ourMs, theirMs, theirMs > 0 ? ourMs / theirMs : 0);
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
}

void pauses(ScreenCaptureService& service, int bitRate)
{
    const std::string file = "/tmp/qv-recorder-bench-pauses.MP4", beepFile = "/tmp/qv-recorder-bench-beep.aac";
    runToolMeasured({"ffmpeg", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=0.1", "-ac",
                     "2", "-c:a", "aac", "-f", "adts", beepFile});
    const auto beep = adtsPackets(beepFile);
    ScreenRecorder recorder(service);
    if (beep.empty() || !recorder.start(file, true, 30, bitRate)) {
        std::printf("pause run did not start\n");
        return;
    }
    recorder.run();
    std::vector<double> expected;  // seconds on the picture's time line
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        recorder.setPaused(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(400 + 37 * i));  // varied phases
        recorder.setPaused(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        expected.push_back(recorder.timelineUs() / 1e6);
        auto next = Clock::now();
        for (const auto& p : beep) {
            recorder.pushClientVoice(p.data(), int(p.size()));
            next += std::chrono::microseconds(1024 * 1000000LL / 44100);
            std::this_thread::sleep_until(next);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    recorder.stop();

    const std::string raw = "/tmp/qv-recorder-bench-pauses.raw";
    runToolMeasured({"ffmpeg", "-y", "-i", file, "-map", "0:a:0", "-af", "aresample=async=1:first_pts=0", "-ac", "1",
                     "-f", "s16le", raw});
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* samples = reinterpret_cast<const int16_t*>(bytes.data());
    const size_t count = bytes.size() / 2;
    std::printf("pauses: |audio end - video end| %.1f ms\n",
                1000 * std::fabs(streamEnd(file, "a:0") - streamEnd(file, "v:0")));
    double first = 0, worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const size_t from = size_t(std::max(0.0, expected[i] - 0.25) * 44100);
        size_t onset = from;
        while (onset < count && std::abs(samples[onset]) < 2000)
            ++onset;
        const double offsetMs = 1000 * (onset / 44100.0 - expected[i]);
        if (i == 0)
            first = offsetMs;
        worst = std::max(worst, std::fabs(offsetMs - first));
        std::printf("  beep %zu: %.1f ms from its place (%+.1f ms against the first)\n", i + 1, offsetMs,
                    offsetMs - first);
    }
    std::printf("pauses: largest beep offset against the first %.1f ms\n", worst);
    std::remove(file.c_str());
    std::remove(raw.c_str());
    std::remove(beepFile.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (int code = runPainterIfAsked(argc, argv); code >= 0)
        return code;
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    av_log_set_level(AV_LOG_ERROR);
    BenchXServer x;
    if (!x.ok()) {
        std::printf("no Xvfb\n");
        return 1;
    }
    cpu_set_t cores;
    CPU_ZERO(&cores);
    sched_getaffinity(0, sizeof cores, &cores);
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("recorder, Xvfb %s 1920x1080x24, %d cores usable, load %.1f\n", x.display().c_str(), CPU_COUNT(&cores),
                load[0]);
    // Sound playing into the default sink for as long as the benchmark runs.
    const pid_t player = spawnTool({"ffmpeg", "-nostdin", "-re", "-f", "lavfi", "-i",
                                    "sine=frequency=440:sample_rate=44100", "-f", "lavfi", "-i",
                                    "anoisesrc=color=pink:amplitude=0.1:sample_rate=44100", "-filter_complex",
                                    "amix=inputs=2,aformat=channel_layouts=stereo", "-f", "pulse", "bench sound"},
                                   "");
    struct EndPlayer {
        pid_t pid;
        ~EndPlayer()
        {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    } endPlayer{player};
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (player <= 0 || waitpid(player, nullptr, WNOHANG) != 0) {
        std::printf("no sound player (ffmpeg -f pulse): is a PulseAudio server reachable?\n");
        return 1;
    }
    ScreenCaptureOptions options;  // no capture program: the in-process grab
    ScreenCaptureService service(options);
    const int bitRate = 1920 * 1080;  // quality 2
    {
        MovingPainter painter(0, 0, 1920, 1080, 16);
        if (!painter.ok()) {
            std::printf("no painter\n");
            return 1;
        }
        realTime("moving", service, seconds, bitRate);
        pauses(service, bitRate);
    }
    {
        MovingPainter window(320, 180, 1280, 720, 16);
        if (!window.ok()) {
            std::printf("no painter\n");
            return 1;
        }
        realTime("moving 1280x720 window", service, seconds, bitRate);
    }
    MovingPainter still(0, 0, 1920, 1080, 1000000);
    if (!still.ok()) {
        std::printf("no painter\n");
        return 1;
    }
    realTime("static", service, seconds, bitRate);
    return 0;
}
