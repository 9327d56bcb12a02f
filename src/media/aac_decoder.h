#pragma once
// AacDecoder: FAAD2 wrapper that turns an AAC stream (ADTS, or raw frames
// after a stream configuration) into 16-bit interleaved PCM, down-matrixed to
// stereo for 5.1. PCM is gathered per decode call in an 8192-byte block and
// handed to the sink in pieces that never exceed it; a single frame larger
// than the block (7.1 sources) goes to the sink straight from the decoder's
// own output. No lock: open, decode and close come from one thread at a time.
#include <cstdint>
#include <vector>

// Receives decoded PCM; called on the thread that calls decode. The bytes are
// valid only during the call.
using PcmSink = void (*)(const uint8_t* pcm, int bytes, void* user);

class AacDecoder {
public:
    static constexpr int kPcmBufferBytes = 8192;

    AacDecoder();
    ~AacDecoder();
    AacDecoder(const AacDecoder&) = delete;
    AacDecoder& operator=(const AacDecoder&) = delete;

    // Starts a new stream: onPcm/user receive the PCM (the recorder passes its
    // client-PCM sink). False when FAAD2 cannot make or configure a decoder.
    bool open(PcmSink onPcm, void* user);
    // Decodes every whole frame in data[0, length); the first call of a
    // stream also reads its header from the same bytes.
    void decode(const uint8_t* data, int length);
    // Waits 25 ms, then frees the decoder; harmless when closed.
    void close();

    bool isOpen() const { return decoder_ != nullptr; }
    bool initialised() const { return initialised_; }

private:
    void* decoder_ = nullptr; // FAAD2 handle
    bool initialised_ = false;
    PcmSink onPcm_ = nullptr;
    void* user_ = nullptr;
    std::vector<uint8_t> pcmBuffer_;
};
