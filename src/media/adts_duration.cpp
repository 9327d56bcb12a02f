/*
 * Works out how long an ADTS stream plays by walking its frame headers. adtsDurationOf() chooses
 * the bytes, either a whole local file or the start that the demuxer has buffered; id3v2Size()
 * finds where the frames begin, countAdtsFrames() adds them up and adtsDurationUs() turns the sum
 * into microseconds, scaling it when only a part was seen.
 */
#include "media/adts_duration.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 7;
constexpr int kSamplesPerBlock = 1024;
// Indexed by the header's 4-bit rate field. A 0 marks an index without a rate, at which
// countAdtsFrames() stops.
constexpr int kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                  16000, 12000, 11025, 8000,  7350,  0,     0,     0};

} // namespace

AdtsCount countAdtsFrames(const uint8_t* data, size_t size)
{
    AdtsCount count;
    size_t at = 0;
    while (data && at + kHeaderBytes <= size) {
        const uint8_t* h = data + at;
        // The mask ignores the MPEG version bit and the CRC bit, so F0, F1, F8 and F9 all pass as
        // second byte.
        if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) // sync word, layer 0
            break;
        const int rate = kSampleRates[(h[2] >> 2) & 0x0F];
        // A 13-bit length spread over three bytes, header included: with low bits 0 in h[3], 0x2E
        // in h[4] and 0xE0 in h[5] it is 368 + 7 = 375 bytes.
        const size_t length = (size_t(h[3] & 0x03) << 11) | (size_t(h[4]) << 3) | (size_t(h[5]) >> 5);
        // A length below the header's own size is refused, since a length of 0 would keep the loop
        // at the same place forever.
        if (rate == 0 || length < kHeaderBytes || at + length > size)
            break;
        if (count.frames == 0)
            count.sampleRate = rate;
        // The field holds the number of blocks minus one: 0 means 1024 samples, 3 means 4096.
        const int64_t samples = int64_t((h[6] & 0x03) + 1) * kSamplesPerBlock;
        ++count.frames;
        count.samples += samples;
        count.seconds += double(samples) / double(rate);
        at += length;
    }
    count.bytes = int64_t(at);
    return count;
}

size_t id3v2Size(const uint8_t* data, size_t size)
{
    if (!data || size < 10 || std::memcmp(data, "ID3", 3) != 0)
        return 0;
    // Four 7-bit bytes; a footer of 10 more when flagged.
    const size_t body = (size_t(data[6] & 0x7F) << 21) | (size_t(data[7] & 0x7F) << 14) |
                        (size_t(data[8] & 0x7F) << 7) | size_t(data[9] & 0x7F);
    // Size bytes 00 00 02 01 give a body of 257 and a result of 267. The result comes from the tag
    // alone and can exceed size, so callers compare it before using it as an offset.
    return 10 + body + ((data[5] & 0x10) ? 10 : 0);
}

int64_t adtsDurationUs(const AdtsCount& count, int64_t streamBytes, bool wholeStream)
{
    if (count.frames == 0 || count.sampleRate <= 0 || count.bytes <= 0)
        return 0;
    const double seconds = count.seconds;
    if (wholeStream || count.bytes >= streamBytes)
        return int64_t(seconds * 1e6 + 0.5);
    // If 32000 scanned bytes last 2 s and the stream has 160000, the result is 10 s, or 10000000.
    // Adding 0.5 rounds to the nearest microsecond.
    return int64_t(seconds * double(streamBytes) / double(count.bytes) * 1e6 + 0.5);
}

int64_t adtsDurationOf(const AVFormatContext* input, int64_t fileBytes, const std::string& localPath)
{
    if (!input || !input->iformat || std::strcmp(input->iformat->name, "aac") != 0 ||
        input->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
        return 0;
    if (!localPath.empty()) {
        std::ifstream in(localPath, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t start = id3v2Size(bytes.data(), bytes.size());
        // Also catches a file that could not be read: it gives no bytes, so 0 >= 0 holds.
        if (start >= bytes.size())
            return 0;
        return adtsDurationUs(countAdtsFrames(bytes.data() + start, bytes.size() - start), 0, true);
    }
    // What the demuxer's I/O buffer holds, when it is the file's start.
    const AVIOContext* pb = input->pb;
    if (!pb || !pb->buffer || pb->buf_end <= pb->buffer || pb->write_flag)
        return 0;
    const int64_t held = pb->buf_end - pb->buffer;
    // When reading, pos is the file offset of the buffer's end. With pos 65536 and 32768 bytes
    // held, the buffer starts at 32768, not at the file's start, and is not used.
    if (pb->pos - held != 0)
        return 0;
    const size_t start = id3v2Size(pb->buffer, size_t(held));
    if (start >= size_t(held) || fileBytes <= int64_t(start))
        return 0;
    const AdtsCount count = countAdtsFrames(pb->buffer + start, size_t(held) - start);
    // The whole file when the buffer held it all (what follows the frames is
    // a tag at its end).
    return adtsDurationUs(count, fileBytes - int64_t(start), held >= fileBytes);
}
