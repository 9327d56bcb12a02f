#pragma once
// Decodes H.264 packets with FFmpeg until the first picture and gives its
// size: the check that a stream's first packets stand on their own.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <string>
#include <vector>

struct PictureSize {
    int width = 0, height = 0;  // 0: no picture came out
};

inline PictureSize firstPictureSize(const std::vector<std::string>& packets)
{
    PictureSize size;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!context || avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return size;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (size.width == 0 && avcodec_receive_frame(context, frame) == 0) {
            size.width = frame->width;
            size.height = frame->height;
        }
    };
    for (const std::string& bytes : packets) {
        if (size.width != 0 || av_new_packet(packet, int(bytes.size())) < 0)
            break;
        std::copy(bytes.begin(), bytes.end(), packet->data);
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        drain();
    }
    if (size.width == 0) {
        avcodec_send_packet(context, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return size;
}
