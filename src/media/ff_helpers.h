#pragma once
// The one place where the media code meets the rules of FFmpeg 5.1 that older
// habits get wrong: 64 bytes of zeroed input padding, heap extradata that the
// codec context owns, send/receive decoding where one packet yields 0..n
// frames, frames and contexts released by their owners, a failed open that has
// already freed its context, custom I/O whose buffer FFmpeg may replace, an
// interrupt flag for network reads, and time stamps rescaled and kept
// increasing. No lock anywhere: each object here belongs to one thread at a time.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ff {

// Every buffer handed to a decoder or parser ends with this many zero bytes.
constexpr int kInputPadding = AV_INPUT_BUFFER_PADDING_SIZE;

struct FrameDeleter { void operator()(AVFrame* f) const { av_frame_free(&f); } };
struct PacketDeleter { void operator()(AVPacket* p) const { av_packet_free(&p); } };
struct CodecContextDeleter { void operator()(AVCodecContext* c) const { avcodec_free_context(&c); } };
struct InputDeleter { void operator()(AVFormatContext* f) const; };

using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
// A demuxer opened by openInput; releasing it closes the input and, for
// custom I/O, frees the I/O context and whatever buffer it holds by then.
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

FramePtr makeFrame();
PacketPtr makePacket();

// Error code as text ("Resource temporarily unavailable"...).
std::string errorText(int error);

// A packet owning a copy of `bytes` bytes followed by kInputPadding zero
// bytes. Null when bytes < 0 or the allocation fails.
PacketPtr makePaddedPacket(const uint8_t* data, int bytes);

// Gives the context a heap copy of the configuration record (padded, zeroed
// tail) that avcodec_free_context will free; any previous one is freed first.
// False when bytes < 0 or the allocation fails.
bool setExtradata(AVCodecContext* context, const uint8_t* data, int bytes);

// Sends one packet (null: drain) and receives every frame it yields, handing
// each to `onFrame`. The frame is valid only during the call: a receiver that
// keeps it takes a reference (keepFrame). Returns 0, AVERROR_EOF after the
// drain has finished, or the first real error; EAGAIN is not an error.
int decodePacket(AVCodecContext* context, const AVPacket* packet,
                 const std::function<void(const AVFrame*)>& onFrame);

// A new frame referencing the same buffers as `frame`; null on failure.
FramePtr keepFrame(const AVFrame* frame);

// Opens `url` with the given (optional) custom I/O and options. On failure
// FFmpeg has freed the context already; this returns null and, for custom
// I/O, frees `customIo` too, so the caller frees nothing. `error` receives the
// FFmpeg code when not null.
InputPtr openInput(const char* url, AVIOContext* customIo, AVDictionary** options, int* error = nullptr,
                   const AVIOInterruptCB* interrupt = nullptr);

// Frees an I/O context made with avio_alloc_context and its current buffer.
void freeCustomIo(AVIOContext*& io);

// A stop request that blocking FFmpeg reads poll: set() makes them return
// AVERROR_EXIT. Owned by the reader; must outlive the context it is given to.
class InterruptFlag {
public:
    void set() { stop_.store(true); }
    void clear() { stop_.store(false); }
    bool isSet() const { return stop_.load(); }
    AVIOInterruptCB callback() { return AVIOInterruptCB{&InterruptFlag::poll, this}; }

private:
    static int poll(void* self);
    std::atomic<bool> stop_{false};
};

// Rescales an encoder's packet from the codec time base to the stream's
// (the muxer picks its own stream time base at header time).
void rescalePacket(AVPacket* packet, AVRational codecTimeBase, AVRational streamTimeBase);

// Keeps presentation stamps strictly increasing for a muxer: returns `pts`
// when it is beyond `last`, else last + 1; updates `last`. `last` starts at
// AV_NOPTS_VALUE.
int64_t nextIncreasingPts(int64_t& last, int64_t pts);

} // namespace ff
