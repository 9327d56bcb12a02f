#pragma once
// Media fixtures made with the ffmpeg tool at test time, and their packets
// read back with libavformat (one access unit or audio frame a packet).
#include "media_test_support.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <string>
#include <vector>

using PacketBytes = std::vector<uint8_t>;

// 30 frames of `source` (a lavfi video source) at 320 x 240 and 30 fps.
// codec "h264": libx264 without B-frames, Annex-B; "hevc": libx265,
// Annex-B; "vp8": libvpx in IVF.
inline bool makeVideoFixture(const std::string& output, const std::string& codec,
                             const std::string& source = "color=c=red:s=320x240:r=30", int frames = 30)
{
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v",
                                     std::to_string(frames), "-pix_fmt", "yuv420p"};
    if (codec == "h264")
        args.insert(args.end(), {"-c:v", "libx264", "-bf", "0", "-g", "30", "-f", "h264"});
    else if (codec == "hevc")
        args.insert(args.end(), {"-c:v", "libx265", "-x265-params", "log-level=error:bframes=0", "-f", "hevc"});
    else
        args.insert(args.end(), {"-c:v", "libvpx", "-b:v", "500k", "-f", "ivf"});
    args.push_back(output);
    return runTool("ffmpeg", args);
}

// Every packet of the first stream of `path`; `extradata` receives the
// stream's configuration record (AudioSpecificConfig for AAC in MP4).
inline std::vector<PacketBytes> readPackets(const std::string& path, PacketBytes* extradata = nullptr)
{
    std::vector<PacketBytes> packets;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return packets;
    if (avformat_find_stream_info(input, nullptr) >= 0 && input->nb_streams > 0) {
        const AVCodecParameters* parameters = input->streams[0]->codecpar;
        if (extradata)
            extradata->assign(parameters->extradata, parameters->extradata + parameters->extradata_size);
        AVPacket* packet = av_packet_alloc();
        while (packet && av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == 0)
                packets.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&input);
    return packets;
}
