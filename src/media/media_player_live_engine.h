#pragma once
// LiveEngine: one open of live video. A decoder for H.264, VP8 or HEVC made
// from the open's parameters and one decode thread that takes the pushed
// packets from the window's live queue and shows each picture as soon as it
// is decoded, without a clock: converted to B,G,R,A or R,G,B,A at the output
// size, or the decoder's own planes when no conversion is asked.
//
// The live queue is the window's, not the engine's: packets are pushed on
// client and kit threads at any time, also right before an open reaches the
// UI thread (held for it, see LivePacketQueue). The engine opens the queue
// for its codec when it opens and closes it when it closes, which frees
// what is queued.
//
// Threads: open, start and close on the UI thread; the decode thread in
// between, which alone uses the decoder once started.
#include "media/media_player_engine.h"
#include "media/media_player_live_queue.h"

#include <thread>

class LiveEngine final : public PlayerEngine {
public:
    LiveEngine(PlayerSink sink, LivePacketQueue& queue, int hasBFrames);
    ~LiveEngine() override;

    // The open's steps 1 and 2: codecIndex 0 H.264, 1 VP8, 2 HEVC; false for
    // any other index, a size below 1 or a decoder that does not open.
    bool open(bool bgra, int width, int height, int codecIndex);

    void start() override;
    void close(int closeSleepMs) override;
    bool hasVideoDecoder() const override { return decoder_ != nullptr; }
    bool hasDecoderOrInput() const override { return decoder_ != nullptr; }
    bool showsPictures() const override { return true; }
    int openedWidth() const override { return width_; }
    int openedHeight() const override { return height_; }

private:
    void decodeThread();

    // While packets keep waiting, at least one picture this often
    // (milliseconds) still reaches the screen.
    static constexpr int64_t kLateLimitMs = 100;

    LivePacketQueue& queue_;
    const int hasBFrames_;
    // Set by open; the decode thread's own from start to the join.
    ff::CodecContextPtr decoder_;
    LiveCodec codec_ = LiveCodec::h264;
    AVPixelFormat order_ = AV_PIX_FMT_BGRA;
    int width_ = 0;
    int height_ = 0;
    std::thread thread_;
};
