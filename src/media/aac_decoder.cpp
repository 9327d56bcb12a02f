/*
 * Feeds AAC bytes to FAAD2 and hands the PCM to a callback. open() creates and configures a
 * decoder, the first decode() initialises it from the stream's own bytes, and each decode()
 * gathers frames in pcmBuffer_ and flushes it before returning, so no PCM waits for the next call.
 */
#include "media/aac_decoder.h"

#include "capture/common/clock.h"

#include <neaacdec.h>

#include <cstring>

AacDecoder::AacDecoder() : pcmBuffer_(kPcmBufferBytes) {}

AacDecoder::~AacDecoder() { close(); }

bool AacDecoder::open(PcmSink onPcm, void* user)
{
    close();
    onPcm_ = onPcm;
    user_ = user;
    initialised_ = false;
    NeAACDecHandle decoder = NeAACDecOpen();
    if (!decoder)
        return false;
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(decoder);
    if (!config) {
        NeAACDecClose(decoder);
        return false;
    }
    config->outputFormat = FAAD_FMT_16BIT;
    config->downMatrix = 1;
    if (!NeAACDecSetConfiguration(decoder, config)) {
        NeAACDecClose(decoder);
        return false;
    }
    // Stored only once the configuration is accepted, so after a failed open() isOpen() is false
    // and decode() does nothing.
    decoder_ = decoder;
    return true;
}

void AacDecoder::decode(const uint8_t* data, int length)
{
    if (!decoder_ || !data || length <= 0)
        return;
    auto decoder = static_cast<NeAACDecHandle>(decoder_);
    // FAAD2 takes non-const buffers but only reads them.
    auto* input = const_cast<unsigned char*>(data);
    unsigned long consumed = 0;
    const auto total = static_cast<unsigned long>(length);
    if (!initialised_) {
        unsigned long sampleRate = 0;
        unsigned char channels = 0;
        long skip = NeAACDecInit(decoder, input, total, &sampleRate, &channels);
        // initialised_ stays false, so the next call tries the initialisation again with its own
        // bytes.
        if (skip < 0)
            return;
        initialised_ = true;
        // FAAD2 returns how many bytes to skip before the first frame; decoding starts after them.
        consumed = static_cast<unsigned long>(skip);
    }
    int gathered = 0;
    while (consumed < total) {
        NeAACDecFrameInfo info{};
        void* samples = NeAACDecDecode(decoder, &info, input + consumed, total - consumed);
        // The rest of this input is dropped, but PCM gathered from earlier frames still goes out
        // after the loop.
        if (info.error != 0)
            break;
        // Without progress the loop would decode the same position forever.
        if (info.bytesconsumed == 0)
            break;
        consumed += info.bytesconsumed;
        if (!samples || info.samples == 0)
            continue;
        // Bound the frame's PCM before any copy: it must fit the block, or
        // it is handed on as it is.
        if (info.samples > static_cast<unsigned long>(INT32_MAX / 2))
            break;
        // samples counts all channels together: a stereo frame of 1024 per channel gives 2048
        // samples, or 4096 bytes. Two such frames fill the block exactly and the third causes a
        // flush.
        const int bytes = static_cast<int>(info.samples * 2);
        if (gathered + bytes > kPcmBufferBytes && gathered > 0) {
            if (onPcm_)
                onPcm_(pcmBuffer_.data(), gathered, user_);
            gathered = 0;
        }
        // Anything gathered was flushed just above, so passing this frame on directly keeps the
        // PCM in order.
        if (bytes > kPcmBufferBytes) {
            if (onPcm_)
                onPcm_(static_cast<const uint8_t*>(samples), bytes, user_);
            continue;
        }
        std::memcpy(pcmBuffer_.data() + gathered, samples, static_cast<size_t>(bytes));
        gathered += bytes;
    }
    if (gathered > 0 && onPcm_)
        onPcm_(pcmBuffer_.data(), gathered, user_);
}

void AacDecoder::close()
{
    if (!decoder_)
        return;
    sleep2(25);
    NeAACDecClose(static_cast<NeAACDecHandle>(decoder_));
    decoder_ = nullptr;
    initialised_ = false;
}
