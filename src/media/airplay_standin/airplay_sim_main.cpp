// airplay-sim: a simulated sender for the stand-in receiver kit. Connects to
// the kit's socket, reports mirroring (mode 8), plays an Annex-B H.264 file
// (one access unit a frame) and raw PCM (16-bit stereo 44100 Hz) at the
// stream's pace, then leaves ("gone"), or stays connected and prints the
// kit's reports (Kickout, Destroy) until the kit closes the socket.
// --hold-ms keeps the last picture up for a while before leaving;
// --leave-on-usr1 keeps it up until the process gets SIGUSR1, for a caller
// that leaves once it has seen what it waits for, however long that took.
//
//   airplay-sim --video FILE --width W --height H [--fps N] [--pcm FILE]
//               [--name TEXT] [--ip TEXT] [--mac TEXT] [--hold-ms N]
//               [--leave-on-usr1] [--stay]
//
// Output: one line a report, "kickout <monotonic ns> <304 bytes as hex>" and
// "destroyed <monotonic ns>"; errors on standard error, exit code 1.
#include "media/airplay_standin/standin_sender.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace airplay_standin;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::string video, pcm, name = "airplay-sim", ip = "127.0.0.1", mac = "02:00:00:00:00:01";
    int width = 0, height = 0, fps = 30, holdMs = 0;
    bool stay = false;
    bool leaveOnUsr1 = false;
};

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--stay")
            o.stay = true;
        else if (a == "--leave-on-usr1")
            o.leaveOnUsr1 = true;
        else if (!hasValue)
            return false;
        else if (a == "--video")
            o.video = argv[++i];
        else if (a == "--pcm")
            o.pcm = argv[++i];
        else if (a == "--name")
            o.name = argv[++i];
        else if (a == "--ip")
            o.ip = argv[++i];
        else if (a == "--mac")
            o.mac = argv[++i];
        else if (a == "--width")
            o.width = std::atoi(argv[++i]);
        else if (a == "--height")
            o.height = std::atoi(argv[++i]);
        else if (a == "--fps")
            o.fps = std::atoi(argv[++i]);
        else if (a == "--hold-ms")
            o.holdMs = std::atoi(argv[++i]);
        else
            return false;
    }
    return !o.video.empty() && o.width > 0 && o.height > 0 && o.fps > 0;
}

bool readFile(const std::string& path, std::vector<uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// The access units of an Annex-B stream, split by FFmpeg's H.264 parser.
std::vector<std::vector<uint8_t>> accessUnits(const std::vector<uint8_t>& stream)
{
    std::vector<std::vector<uint8_t>> units;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (parser && context) {
        const uint8_t* data = stream.data();
        int left = static_cast<int>(stream.size());
        for (;;) {
            uint8_t* unit = nullptr;
            int unitBytes = 0;
            const int used = av_parser_parse2(parser, context, &unit, &unitBytes, left > 0 ? data : nullptr, left,
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0)
                break;
            data += used;
            left -= used;
            if (unitBytes > 0)
                units.emplace_back(unit, unit + unitBytes);
            else if (left <= 0)
                break;
        }
    }
    av_parser_close(parser);
    avcodec_free_context(&context);
    return units;
}

std::string hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Prints the kit's reports until it closes the socket.
void printReports(SimulatedSender& sender)
{
    for (;;) {
        std::optional<KitReport> report = sender.nextReport(std::chrono::hours(1));
        if (!report)
            return;
        if (report->type == kKickedOut)
            std::printf("kickout %lld %s\n", static_cast<long long>(report->monotonicNs), hex(report->record).c_str());
        else if (report->type == kDestroyed)
            std::printf("destroyed %lld\n", static_cast<long long>(report->monotonicNs));
        std::fflush(stdout);
    }
}

int fail(const std::string& what)
{
    std::fprintf(stderr, "airplay-sim: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o))
        return fail("usage: airplay-sim --video FILE --width W --height H [--fps N] [--pcm FILE] [--name TEXT] "
                    "[--ip TEXT] [--mac TEXT] [--hold-ms N] [--leave-on-usr1] [--stay]");
    // Blocked from the start: a SIGUSR1 that comes early waits for the
    // sigwait below instead of ending the process.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    if (o.leaveOnUsr1 && sigprocmask(SIG_BLOCK, &usr1, nullptr) != 0)
        return fail("cannot block SIGUSR1");
    std::vector<uint8_t> stream, pcm;
    if (!readFile(o.video, stream))
        return fail("cannot read " + o.video);
    if (!o.pcm.empty() && !readFile(o.pcm, pcm))
        return fail("cannot read " + o.pcm);
    const auto units = accessUnits(stream);
    if (units.empty())
        return fail("no H.264 access units in " + o.video);

    SimulatedSender sender;
    std::string error;
    if (!sender.attach(std::chrono::seconds(10), error))
        return fail("no receiver kit: " + error);
    if (!sender.connect(makeSenderRecord(o.ip, o.mac, o.name)) || !sender.mode(8))
        return fail("the kit closed the connection");

    // Frames and PCM blocks in time order, each at its place in the stream.
    constexpr size_t kPcmBlock = 4096;  // about 23 ms
    const auto start = Clock::now();
    size_t frame = 0, pcmOffset = 0;
    while (frame < units.size() || pcmOffset < pcm.size()) {
        const auto frameAt = start + std::chrono::microseconds(int64_t(frame) * 1000000 / o.fps);
        const auto pcmAt = start + std::chrono::microseconds(int64_t(pcmOffset) * 1000000 / 176400);
        const bool sendFrame = frame < units.size() && (pcmOffset >= pcm.size() || frameAt <= pcmAt);
        std::this_thread::sleep_until(sendFrame ? frameAt : pcmAt);
        bool sent;
        if (sendFrame) {
            const auto& unit = units[frame];
            sent = sender.frame(unit.data(), unit.size(), int64_t(frame) * 90000 / o.fps, o.width, o.height);
            ++frame;
        } else {
            const size_t n = std::min(kPcmBlock, pcm.size() - pcmOffset);
            sent = sender.pcm(pcm.data() + pcmOffset, n);
            pcmOffset += n;
        }
        if (!sent) {
            // The receiver went away mid-stream (the host quit): what it
            // reported before is still readable.
            printReports(sender);
            return o.stay ? 0 : fail("the kit closed the connection");
        }
    }
    std::printf("streamed %zu frames, %zu PCM bytes\n", units.size(), pcm.size());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(o.holdMs));
    if (o.leaveOnUsr1) {
        int received = 0;
        if (sigwait(&usr1, &received) != 0)
            return fail("sigwait failed");
    }

    if (!o.stay) {
        sender.gone();
        return 0;
    }
    printReports(sender);
    return 0;
}
