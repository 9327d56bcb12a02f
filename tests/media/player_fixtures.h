#pragma once
// Media files for the player tests, made with the ffmpeg tool at test time,
// and what the demuxer says of them (the figures ffprobe prints).
#include "media_test_support.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <string>
#include <vector>

enum class PlayerFixture { videoAudio, videoAudioTs, mp3, mp3Cover, videoOnly, garbage };

// `seconds` of 320 x 240 H.264 at 25 fps (a key frame a second) and AAC;
// MP3 tones (with an attached cover picture); H.264 alone; random bytes.
// MP4 files keep their index at the end (ffmpeg's default); videoAudioTs
// is the same in an MPEG transport stream.
inline bool makePlayerFixture(PlayerFixture kind, const std::string& output, double seconds = 2.0)
{
    const std::string d = std::to_string(seconds);
    const std::vector<std::string> head = {"-v", "error", "-y"};
    const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=" + d};
    const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=" + d};
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p"};
    std::vector<std::string> a = head;
    auto add = [&a](const std::vector<std::string>& more) { a.insert(a.end(), more.begin(), more.end()); };
    switch (kind) {
    case PlayerFixture::videoAudio:
        add(video), add(tone), add(h264), add({"-c:a", "aac", "-shortest", output});
        break;
    case PlayerFixture::videoAudioTs:
        add(video), add(tone), add(h264), add({"-c:a", "aac", "-shortest", "-f", "mpegts", output});
        break;
    case PlayerFixture::mp3:
        add(tone), add({"-c:a", "libmp3lame", "-b:a", "128k", output});
        break;
    case PlayerFixture::mp3Cover:
        add(tone), add({"-f", "lavfi", "-i", "color=c=blue:s=64x64:d=0.04", "-map", "0:a", "-map", "1:v", "-c:a",
                        "libmp3lame", "-b:a", "128k", "-c:v", "mjpeg", "-frames:v", "1", "-disposition:v",
                        "attached_pic", "-id3v2_version", "3", output});
        break;
    case PlayerFixture::videoOnly:
        add(video), add(h264), add({output});
        break;
    case PlayerFixture::garbage: {
        std::vector<uint8_t> bytes(20000);
        uint32_t x = 12345;
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        std::ofstream(output, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      std::streamsize(bytes.size()));
        return true;
    }
    }
    return runTool("ffmpeg", a);
}

struct ProbedMedia {
    bool opened = false;
    int64_t durationUs = 0;
    int64_t videoFrames = 0;
    std::vector<int64_t> keyFrameStampsUs; // of the video stream
};

// The container's duration and the video stream's frames and key frames.
inline ProbedMedia probeMedia(const std::string& path)
{
    ProbedMedia probed;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return probed;
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        probed.opened = true;
        probed.durationUs = input->duration;
        const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* packet = av_packet_alloc();
        while (video >= 0 && packet && av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == video) {
                ++probed.videoFrames;
                if (packet->flags & AV_PKT_FLAG_KEY)
                    probed.keyFrameStampsUs.push_back(
                        av_rescale_q(packet->pts, input->streams[video]->time_base, AVRational{1, 1000000}));
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&input);
    return probed;
}
