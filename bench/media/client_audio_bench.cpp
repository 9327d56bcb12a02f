// Client audio: (1) latency from an AAC packet queued into the player to its
// click heard at the PulseAudio sink's monitor, beside the same clicks as
// PCM written by pacat --latency-msec=46 into the same sink and timed by the
// same monitor reader; (2) decode plus resample CPU per second of sound,
// beside ffmpeg decoding the same file to 44100 Hz stereo S16.
//
// usage: client_audio_bench [clicks]   (4 a second; 2400 is ten minutes. PulseAudio reachable, e.g. under
// scripts/test's server through PULSE_SERVER; the default sink is used)
#include "latency_series.h"
#include "media/client_audio_player.h"
#include "platform/spawn.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr double kClickPeriodS = 0.25;
constexpr int kRate = 44100;

bool run(const std::vector<std::string>& arguments)
{
    SpawnRequest request;
    request.program = arguments[0];
    request.arguments.assign(arguments.begin() + 1, arguments.end());
    request.searchPath = true;
    auto child = spawnProcess(request);
    if (!child)
        return false;
    child->waitFor(kInfiniteWait);
    return child->exitCode() == 0;
}

std::string clickSource(int clicks)
{
    return "aevalsrc=exprs='if(lt(mod(t\\," + std::to_string(kClickPeriodS) + ")\\,0.003)\\,0.8\\,0)':s=" +
           std::to_string(kRate) + ":d=" + std::to_string(clicks * kClickPeriodS + 0.5);
}

std::vector<std::vector<uint8_t>> readPackets(const std::string& path, std::vector<uint8_t>& config)
{
    std::vector<std::vector<uint8_t>> packets;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return packets;
    avformat_find_stream_info(input, nullptr);
    const AVCodecParameters* par = input->streams[0]->codecpar;
    config.assign(par->extradata, par->extradata + par->extradata_size);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return packets;
}

// Reads the default sink's monitor through parec and records the arrival
// time of each click onset (a loud sample after at least 100 ms of quiet).
class MonitorReader {
public:
    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execlp("parec", "parec", "-d", "@DEFAULT_MONITOR@", "--format=s16le", "--rate=44100", "--channels=2",
                   "--latency-msec=5", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
        thread_ = std::thread([this] { loop(); });
        return pid_ > 0;
    }
    void stop()
    {
        if (pid_ > 0)
            kill(pid_, SIGTERM);
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    std::vector<BenchClock::time_point> takeOnsets()
    {
        std::lock_guard<std::mutex> locker(lock_);
        return std::move(onsets_);
    }

private:
    void loop()
    {
        int16_t buffer[2048];
        long quiet = 0;
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return;
            const auto now = BenchClock::now();
            const int frames = int(n / 4);
            for (int i = 0; i < frames; ++i) {
                if (std::abs(buffer[2 * i]) > 8000) {
                    if (quiet > kRate / 10) {
                        // The onset played (frames - i) frames before this read returned.
                        std::lock_guard<std::mutex> locker(lock_);
                        onsets_.push_back(now - std::chrono::microseconds(int64_t(frames - i) * 1000000 / kRate));
                    }
                    quiet = 0;
                } else {
                    ++quiet;
                }
            }
        }
    }
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread thread_;
    std::mutex lock_;
    std::vector<BenchClock::time_point> onsets_;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Matches each click's send time to the first onset after it. The clicks of
// the first two seconds are left out: a sound-server stream takes up to a
// second or two to start on a loaded machine, the reference's as ours. Runs
// of more than two minutes also print the median of the first and of the
// last minute, which tells whether the delay grows.
void report(const char* name, const std::vector<BenchClock::time_point>& sent,
            const std::vector<BenchClock::time_point>& onsets)
{
    LatencySeries series(name);
    std::vector<double> firstMinute, lastMinute;
    size_t j = 0;
    for (auto t : sent) {
        if (t - sent.front() < std::chrono::seconds(2))
            continue;
        while (j < onsets.size() && onsets[j] < t)
            ++j;
        if (j < onsets.size() && onsets[j] - t < std::chrono::milliseconds(int(kClickPeriodS * 1000 * 0.9))) {
            const double delay = microseconds(onsets[j++] - t);
            series.values.push_back(delay);
            if (t - sent.front() < std::chrono::minutes(1))
                firstMinute.push_back(delay);
            if (sent.back() - t < std::chrono::minutes(1))
                lastMinute.push_back(delay);
        } else {
            ++series.lost;
        }
    }
    series.print();
    if (!sent.empty() && sent.back() - sent.front() > std::chrono::minutes(2))
        std::printf("%-40s first minute p50 %8.1f us   last minute p50 %8.1f us\n", "", median(firstMinute),
                    median(lastMinute));
}

void playerLatency(const std::vector<std::vector<uint8_t>>& packets, const std::vector<uint8_t>& config, int clicks)
{
    MonitorReader monitor;
    monitor.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ClientAudioPlayer player;
    const bool started = player.start(1, kRate, config.data(), int(config.size()));
    if (started)
        player.waitForOutput();  // the device opens on the player's own thread
    if (!started || !player.output() || !player.output()->hasDevice()) {
        std::printf("client audio player: no sound device\n");
        monitor.stop();
        return;
    }
    // The encoder's priming puts sample s of the source into packet (s + 1024) / 1024.
    std::vector<BenchClock::time_point> sent;
    const auto begin = BenchClock::now();
    for (size_t i = 0; i < packets.size(); ++i) {
        std::this_thread::sleep_until(begin + std::chrono::microseconds(int64_t(i) * 1024 * 1000000 / kRate));
        const auto now = BenchClock::now();
        player.queuePacket(packets[i].data(), int(packets[i].size()));
        for (int k = int(sent.size()); k < clicks; ++k) {
            const int64_t clickSample = int64_t(std::llround(k * kClickPeriodS * kRate)) + 1024;
            if (clickSample / 1024 != int64_t(i))
                break;
            // The click lies (clickSample mod 1024) samples into this packet.
            sent.push_back(now + std::chrono::microseconds((clickSample % 1024) * 1000000 / kRate));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    player.stop();
    monitor.stop();
    report("client audio player (queued -> monitor)", sent, monitor.takeOnsets());
}

void pacatLatency(const std::string& pcmPath, int clicks)
{
    MonitorReader monitor;
    monitor.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int fds[2];
    if (pipe(fds) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        close(fds[1]);
        execlp("pacat", "pacat", "--format=s16le", "--rate=44100", "--channels=1", "--latency-msec=46",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    FILE* in = std::fopen(pcmPath.c_str(), "rb");
    std::vector<int16_t> chunk(1024);
    std::vector<BenchClock::time_point> sent;
    const auto begin = BenchClock::now();
    for (int64_t i = 0; in && std::fread(chunk.data(), 2, chunk.size(), in) > 0; ++i) {
        std::this_thread::sleep_until(begin + std::chrono::microseconds(i * 1024 * 1000000 / kRate));
        const auto now = BenchClock::now();
        if (write(fds[1], chunk.data(), chunk.size() * 2) < 0)
            break;
        for (int k = int(sent.size()); k < clicks; ++k) {
            const int64_t clickSample = int64_t(std::llround(k * kClickPeriodS * kRate));
            if (clickSample / 1024 != i)
                break;
            sent.push_back(now + std::chrono::microseconds((clickSample % 1024) * 1000000 / kRate));
        }
    }
    if (in)
        std::fclose(in);
    close(fds[1]);
    waitpid(pid, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    monitor.stop();
    report("pacat --latency-msec=46 (written -> monitor)", sent, monitor.takeOnsets());
}

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void cpuCost(const std::string& m4a, const std::vector<std::vector<uint8_t>>& packets,
             const std::vector<uint8_t>& config, double seconds)
{
    ClientAudioPlayer player(ClientAudioPlayer::Pulls::fromCaller);
    player.start(1, 22050, config.data(), int(config.size()));
    std::vector<uint8_t> pull(8192);
    const double before = cpuSeconds(RUSAGE_SELF);
    for (const auto& p : packets) {
        player.queuePacket(p.data(), int(p.size()));
        while (player.waitingPackets() > 0)
            player.pullAudio(pull.data(), int(pull.size()));
    }
    const double ours = cpuSeconds(RUSAGE_SELF) - before;
    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    run({"ffmpeg", "-v", "error", "-threads", "1", "-i", m4a, "-ar", "44100", "-ac", "2", "-f", "s16le", "-y",
         "/dev/null"});
    const double theirs = cpuSeconds(RUSAGE_CHILDREN) - childBefore;
    std::printf("decode + resample, 22050 Hz mono AAC -> 44100 stereo: player %.2f ms CPU per second of sound, "
                "ffmpeg tool %.2f ms (whole process)\n",
                ours * 1000 / seconds, theirs * 1000 / seconds);
}

} // namespace

int main(int argc, char** argv)
{
    const int clicks = argc > 1 ? std::max(4, std::atoi(argv[1])) : 200;
    if (!std::getenv("SDL_AUDIODRIVER"))
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    const auto folder = std::filesystem::temp_directory_path() / ("qv-audio-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string clickM4a = (folder / "clicks.m4a").string(), clickPcm = (folder / "clicks.pcm").string();
    const std::string toneM4a = (folder / "tone.m4a").string();
    const bool made =
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", clickSource(clicks), "-c:a", "aac", clickM4a}) &&
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", clickSource(clicks), "-f", "s16le", clickPcm}) &&
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=22050:duration=60",
             "-ac", "1", "-c:a", "aac", toneM4a});
    if (!made) {
        std::printf("ffmpeg failed\n");
        return 1;
    }
    std::vector<uint8_t> config, toneConfig;
    const auto clickPackets = readPackets(clickM4a, config);
    const auto tonePackets = readPackets(toneM4a, toneConfig);
    std::printf("%d clicks, %.0f ms apart\n", clicks, kClickPeriodS * 1000);
    playerLatency(clickPackets, config, clicks);
    pacatLatency(clickPcm, clicks);
    cpuCost(toneM4a, tonePackets, toneConfig, 60.0);
    std::filesystem::remove_all(folder);
    return 0;
}
