#pragma once
// The H.264 input of the live video benchmarks: a test pattern stream made
// by ffmpeg at run time (libx264 veryfast, zerolatency, no B-frames, a key
// frame every 2 s), its packets, and a bare avcodec decode of them to
// compare the player's figures with.
#include "latency_series.h"
#include "media/ff_helpers.h"
#include "platform/spawn.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <string>
#include <vector>

using Packet = std::vector<uint8_t>;

// `seconds` of width x height at `fps` into the raw H.264 file `path`;
// `filters` are ffmpeg filters after the source (starting with a comma).
inline bool makeStream(const std::string& path, int seconds, int width, int height, int fps = 60,
                       const std::string& filters = {})
{
    SpawnRequest request;
    request.program = "ffmpeg";
    request.searchPath = true;
    request.arguments = {"-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc2=s=" + std::to_string(width) + "x" + std::to_string(height) +
                             ":r=" + std::to_string(fps) + filters,
                         "-t",
                         std::to_string(seconds), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast",
                         "-tune", "zerolatency", "-bf", "0", "-g", std::to_string(2 * fps), "-f", "h264", path};
    auto child = spawnProcess(request);
    if (!child)
        return false;
    child->waitFor(kInfiniteWait);
    return child->exitCode() == 0;
}

inline std::vector<Packet> readPackets(const std::string& path)
{
    std::vector<Packet> packets;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return packets;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return packets;
}

// Prints the packet-to-frame time of a plain slice-threaded decoder and
// returns its figures.
inline LatencySeries bareDecode(const std::vector<Packet>& packets)
{
    LatencySeries series("bare avcodec decode (packet -> frame)");
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ff::CodecContextPtr context(avcodec_alloc_context3(codec));
    context->thread_type = FF_THREAD_SLICE;
    avcodec_open2(context.get(), codec, nullptr);
    for (const Packet& p : packets) {
        auto padded = ff::makePaddedPacket(p.data(), int(p.size()));
        const auto start = BenchClock::now();
        bool got = false;
        ff::decodePacket(context.get(), padded.get(), [&](const AVFrame*) { got = true; });
        if (got)
            series.values.push_back(microseconds(BenchClock::now() - start));
        else
            ++series.lost;
    }
    series.print();
    return series;
}
