// Client audio: (1) latency from an AAC packet queued into the player to its
// click heard at the PulseAudio sink's monitor, beside the same clicks as
// PCM written by pacat --latency-msec=46 into the same sink and timed by the
// same monitor reader (sink_clicks.h); (2) decode plus resample CPU per
// second of sound, beside ffmpeg decoding the same file to 44100 Hz stereo
// S16.
//
// usage: client_audio_bench [seconds]   (default 30; one click every 1.25 s. PulseAudio reachable, e.g. under
// scripts/test's server through PULSE_SERVER; the default sink is used)
#include "latency_series.h"
#include "sink_clicks.h"
#include "media/client_audio_player.h"
#include "platform/spawn.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

// Runs arguments[0], looked up in PATH, with the remaining entries as its arguments, and blocks
// until it ends. True means it started and exited with code 0. The list must not be empty. Waiting
// here also matters to cpuCost, since RUSAGE_CHILDREN counts a child only once it has been waited
// for.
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

// Returns the file's compressed packets in file order and fills config with the first stream's
// extradata, the decoder setup that an MP4 file keeps apart from its packets. If the file can't be
// opened, the result is empty and config stays as it was.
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
        // The bytes are copied because the unref below lets go of the packet's buffer before the
        // next read.
        packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return packets;
}

// Feeds the packets at the pace of real playback, notes when each click would be due if the player
// added no delay, and hands those times with the monitor's onsets to the report.
void playerLatency(const std::vector<std::vector<uint8_t>>& packets, const std::vector<uint8_t>& config, int clicks)
{
    sink_clicks::MonitorReader monitor;
    monitor.start();
    // Gives the monitor time to be recording before the first sound is played.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ClientAudioPlayer player;
    const bool started = player.start(1, sink_clicks::kRate, config.data(), int(config.size()));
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
        // Each deadline counts from begin, not from the previous packet, so late wake-ups don't
        // add up. Multiplying before dividing keeps the rounding below a microsecond: at a rate of
        // 44100, packet 10 is due after 232199 us.
        std::this_thread::sleep_until(begin +
                                      std::chrono::microseconds(int64_t(i) * 1024 * 1000000 / sink_clicks::kRate));
        // Taken before queuePacket, so the time spent in that call counts as latency.
        const auto now = BenchClock::now();
        player.queuePacket(packets[i].data(), int(packets[i].size()));
        // sent[k] belongs to click k, so the search resumes at the first click without a time and
        // stops at one that lies in a later packet. For example, a click at source frame 5000
        // becomes sample 6024, which is packet 5, 904 samples in.
        for (int k = int(sent.size()); k < clicks; ++k) {
            const int64_t clickSample = sink_clicks::clickFrame(k) + 1024;
            if (clickSample / 1024 != int64_t(i))
                break;
            // The click lies (clickSample mod 1024) samples into this packet.
            sent.push_back(now + std::chrono::microseconds((clickSample % 1024) * 1000000 / sink_clicks::kRate));
        }
    }
    // Lets the last queued sound reach the monitor before both ends are stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint64_t decoded = player.decodedPackets(), skipped = player.skippedPackets();
    player.stop();
    monitor.stop();
    sink_clicks::report("client audio player (queued -> monitor)", sent, monitor.takeOnsets());
    std::printf("  %zu packets sent, %llu decoded, %llu of them skipped to keep the delay\n", packets.size(),
                static_cast<unsigned long long>(decoded), static_cast<unsigned long long>(skipped));
}

// User plus system time; RUSAGE_SELF covers all threads of this process.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// `seconds` is the length of the sound in m4a and packets, and both totals are divided by it: 120
// ms of CPU over 60 s prints as 2.00 ms.
void cpuCost(const std::string& m4a, const std::vector<std::vector<uint8_t>>& packets,
             const std::vector<uint8_t>& config, double seconds)
{
    ClientAudioPlayer player(ClientAudioPlayer::Pulls::fromCaller);
    player.start(1, 22050, config.data(), int(config.size()));
    // One packet of 1024 samples at 22050 Hz becomes 2048 frames at 44100 Hz, which is 8192 bytes
    // as 16-bit stereo.
    std::vector<uint8_t> pull(8192);
    const double before = cpuSeconds(RUSAGE_SELF);
    for (const auto& p : packets) {
        player.queuePacket(p.data(), int(p.size()));
        // Empties the queue before the next packet goes in, so packets don't pile up although they
        // arrive far faster than real time.
        while (player.waitingPackets() > 0)
            player.pullAudio(pull.data(), int(pull.size()));
    }
    const double ours = cpuSeconds(RUSAGE_SELF) - before;
    // The children's total already holds the ffmpeg runs that made the files, so only the
    // difference counts.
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
    // Less than 5, or text that is no number (atoi gives 0), becomes 5 seconds.
    const double seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    const int clicks = int(seconds / sink_clicks::kPeriodS);
    // SDL reads this when its audio starts, so it must be set before the player opens a device. A
    // driver chosen by the caller is kept.
    if (!std::getenv("SDL_AUDIODRIVER"))
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    // The process id keeps simultaneous runs out of each other's files.
    const auto folder = std::filesystem::temp_directory_path() / ("qv-audio-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string clickM4a = (folder / "clicks.m4a").string(), clickPcm = (folder / "clicks.pcm").string();
    const std::string toneM4a = (folder / "tone.m4a").string();
    // Both click files come from the same source, so the player and pacat play the same clicks.
    // The tone's rate, channel count and 60 s length must match what cpuCost is given and passes
    // to start.
    const bool made =
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", sink_clicks::source(seconds + 0.5), "-c:a", "aac",
             clickM4a}) &&
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", sink_clicks::source(seconds + 0.5), "-f", "s16le",
             clickPcm}) &&
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=22050:duration=60",
             "-ac", "1", "-c:a", "aac", toneM4a});
    if (!made) {
        std::printf("ffmpeg failed\n");
        return 1;
    }
    std::vector<uint8_t> config, toneConfig;
    const auto clickPackets = readPackets(clickM4a, config);
    const auto tonePackets = readPackets(toneM4a, toneConfig);
    std::printf("%d clicks, %.0f ms apart\n", clicks, sink_clicks::kPeriodS * 1000);
    // The two latency runs follow one another because they share a sink, and its monitor would
    // hear both at once.
    playerLatency(clickPackets, config, clicks);
    sink_clicks::pacatReference(clickPcm, 1, clicks);
    cpuCost(toneM4a, tonePackets, toneConfig, 60.0);
    // Only now, as cpuCost still has ffmpeg read the tone file.
    std::filesystem::remove_all(folder);
    return 0;
}
