/*
 * Turns FFmpeg's manual allocation and error codes into owning pointers and plain results. Custom
 * I/O has two ways out, both through freeCustomIo: openInput frees it when the open fails, and
 * InputDeleter when an opened input is released. decodePacket reuses one frame for everything a
 * packet yields, so a callback that wants a picture for longer goes through keepFrame.
 */
#include "media/ff_helpers.h"

#include <cstring>

namespace ff {

void InputDeleter::operator()(AVFormatContext* f) const
{
    if (!f)
        return;
    // avformat_close_input leaves a caller's I/O context alone.
    AVIOContext* customIo = (f->flags & AVFMT_FLAG_CUSTOM_IO) ? f->pb : nullptr;
    // Closing frees f, so the custom I/O pointer has to be read from it beforehand.
    avformat_close_input(&f);
    freeCustomIo(customIo);
}

FramePtr makeFrame() { return FramePtr(av_frame_alloc()); }
PacketPtr makePacket() { return PacketPtr(av_packet_alloc()); }

std::string errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

PacketPtr makePaddedPacket(const uint8_t* data, int bytes)
{
    if (bytes < 0 || (bytes > 0 && !data))
        return nullptr;
    PacketPtr packet = makePacket();
    // av_new_packet zeroes the padding behind the payload.
    if (!packet || av_new_packet(packet.get(), bytes) < 0)
        return nullptr;
    if (bytes > 0)
        std::memcpy(packet->data, data, static_cast<size_t>(bytes));
    return packet;
}

bool setExtradata(AVCodecContext* context, const uint8_t* data, int bytes)
{
    if (!context || bytes < 0 || (bytes > 0 && !data))
        return false;
    // Allocated before the old extradata is freed, so a failure here leaves the context as it was.
    // 40 bytes take 40 + 64 while extradata_size becomes 40; the cast comes first so the sum
    // cannot overflow int.
    auto* copy = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(bytes) + kInputPadding));
    if (!copy)
        return false;
    if (bytes > 0)
        std::memcpy(copy, data, static_cast<size_t>(bytes));
    av_freep(&context->extradata);
    context->extradata = copy;
    context->extradata_size = bytes;
    return true;
}

int decodePacket(AVCodecContext* context, const AVPacket* packet,
                 const std::function<void(const AVFrame*)>& onFrame)
{
    int result = avcodec_send_packet(context, packet);
    // EAGAIN from send cannot happen when every frame is received below;
    // EOF means the drain was already done.
    if (result < 0 && result != AVERROR(EAGAIN))
        return result;
    FramePtr frame = makeFrame();
    if (!frame)
        return AVERROR(ENOMEM);
    for (;;) {
        result = avcodec_receive_frame(context, frame.get());
        // The decoder wants more input: the normal end for a packet, even one that gave no frame.
        // A drain ends below instead, with AVERROR_EOF.
        if (result == AVERROR(EAGAIN))
            return 0;
        if (result < 0)
            return result;
        onFrame(frame.get());
        av_frame_unref(frame.get());
    }
}

FramePtr keepFrame(const AVFrame* frame)
{
    if (!frame)
        return nullptr;
    return FramePtr(av_frame_clone(frame));
}

InputPtr openInput(const char* url, AVIOContext* customIo, AVDictionary** options, int* error,
                   const AVIOInterruptCB* interrupt)
{
    AVFormatContext* context = avformat_alloc_context();
    if (!context) {
        freeCustomIo(customIo);
        if (error)
            *error = AVERROR(ENOMEM);
        return nullptr;
    }
    // Must be in place before the open: a non-null pb makes avformat_open_input set
    // AVFMT_FLAG_CUSTOM_IO, which InputDeleter tests later.
    context->pb = customIo;
    if (interrupt)
        context->interrupt_callback = *interrupt;
    int result = avformat_open_input(&context, url, nullptr, options);
    if (error)
        *error = result;
    if (result < 0) {
        // The context is gone already; the custom I/O is still ours.
        freeCustomIo(customIo);
        return nullptr;
    }
    return InputPtr(context);
}

void freeCustomIo(AVIOContext*& io)
{
    if (!io)
        return;
    // FFmpeg may have swapped the buffer given at allocation for its own.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

int InterruptFlag::poll(void* self)
{
    return static_cast<InterruptFlag*>(self)->isSet() ? 1 : 0;
}

void rescalePacket(AVPacket* packet, AVRational codecTimeBase, AVRational streamTimeBase)
{
    av_packet_rescale_ts(packet, codecTimeBase, streamTimeBase);
}

// With last at 10, a pts of 7 or 10 becomes 11 and 15 stays 15. While last is AV_NOPTS_VALUE, pts
// passes unchanged.
int64_t nextIncreasingPts(int64_t& last, int64_t pts)
{
    if (last != AV_NOPTS_VALUE && (pts == AV_NOPTS_VALUE || pts <= last))
        pts = last + 1;
    last = pts;
    return pts;
}

} // namespace ff
