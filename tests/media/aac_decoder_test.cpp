/*
 * Encodes short test tones as ADTS streams, cuts them into frames and feeds chosen runs of frames
 * to the decoder, checking the PCM that comes back through its callback. The collector is handed
 * to open() as the user pointer and gathers both the size of each piece and the samples. Each test
 * opens the decoder first and sets its opening call apart, since that call also reads the stream
 * header; exact byte counts are checked only on later calls.
 */
#include "media/aac_decoder.h"
#include "media_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Piece sizes are kept apart from the samples, so a test can check how the output was cut as well
// as what it holds. The decoder is given this object's address, so it must outlive the decoding.
struct PcmCollector {
    std::vector<int> pieces;
    std::vector<int16_t> samples;
    static void onPcm(const uint8_t* pcm, int bytes, void* user)
    {
        auto* self = static_cast<PcmCollector*>(user);
        self->pieces.push_back(bytes);
        size_t at = self->samples.size();
        // Halving the byte count here and doubling it again in the copy drops an odd last byte,
        // which would otherwise be written past the resized vector.
        self->samples.resize(at + bytes / 2);
        std::memcpy(self->samples.data() + at, pcm, static_cast<size_t>(bytes / 2) * 2);
    }
    int total() const
    {
        int sum = 0;
        for (int p : pieces)
            sum += p;
        return sum;
    }
};

// Splits an ADTS stream into its frames (offset, length).
std::vector<std::pair<size_t, size_t>> adtsFrames(const std::vector<uint8_t>& s)
{
    std::vector<std::pair<size_t, size_t>> frames;
    size_t at = 0;
    // A frame needs its 7 header bytes and the 12 set bits of the sync word; the walk ends at the
    // first place without them.
    while (at + 7 <= s.size() && s[at] == 0xFF && (s[at + 1] & 0xF0) == 0xF0) {
        // The length has 13 bits spread over three bytes. With 1 in the low bits of the first,
        // then 0x20 and 0x7F, it is 2048 + 256 + 3 = 2307.
        size_t length = (size_t(s[at + 3] & 3) << 11) | (size_t(s[at + 4]) << 3) | (s[at + 5] >> 5);
        // The length includes the header, so less than 7 is invalid, and a zero would keep the
        // loop at the same place for ever.
        if (length < 7 || at + length > s.size())
            break;
        frames.emplace_back(at, length);
        at += length;
    }
    return frames;
}

class AacDecoderTest : public ::testing::Test {
protected:
    // An empty result means the tone could not be made; no frames are then found and the caller's
    // ASSERT on their number stops the test.
    std::vector<uint8_t> makeStream(int frequency, int channels)
    {
        const std::string file = temp.file("tone" + std::to_string(channels) + ".aac");
        if (!makeAacTone(file, frequency, 1.0, channels))
            return {};
        return readWholeFile(file);
    }
    // Hands the frames over in one decode call, as a single span from the start of the first to
    // the end of the last. This works because adtsFrames lists adjacent frames. The count must be
    // at least 1 and the range must lie within the list.
    void decodeFrames(AacDecoder& decoder, const std::vector<uint8_t>& stream,
                      const std::vector<std::pair<size_t, size_t>>& frames, size_t first, size_t count)
    {
        size_t begin = frames[first].first;
        size_t end = frames[first + count - 1].first + frames[first + count - 1].second;
        decoder.decode(stream.data() + begin, static_cast<int>(end - begin));
    }
    TempFolder temp;
};

} // namespace

TEST_F(AacDecoderTest, DecodesAToneToPcmOfItsFrequency)
{
    std::vector<uint8_t> stream = makeStream(1000, 2);
    auto frames = adtsFrames(stream);
    ASSERT_GE(frames.size(), 40u);

    AacDecoder decoder;
    PcmCollector pcm;
    ASSERT_TRUE(decoder.open(&PcmCollector::onPcm, &pcm));
    // The first call of an ADTS stream reads the header and yields PCM itself.
    decodeFrames(decoder, stream, frames, 0, 3);
    EXPECT_TRUE(decoder.initialised());
    EXPECT_GT(pcm.total(), 0);

    // Three frames of 1024 stereo frames: 12288 bytes, in two pieces.
    pcm.pieces.clear();
    decodeFrames(decoder, stream, frames, 3, 3);
    EXPECT_EQ(pcm.pieces, (std::vector<int>{8192, 4096}));

    // Up to three frames at the end stay undecoded. Only the piece sizes were cleared above, so
    // the samples still run from the first call on.
    for (size_t i = 6; i + 4 <= frames.size(); i += 4)
        decodeFrames(decoder, stream, frames, i, 4);
    // Count rising zero crossings of the left channel after the start-up.
    const size_t skip = 4096 * 2;
    // Both numbers count single samples, two per stereo frame: the skip is about 93 ms, and 44100
    // more are half a second, some 500 periods of the tone.
    ASSERT_GT(pcm.samples.size(), skip + 44100);
    int crossings = 0;
    size_t frameCount = 0;
    for (size_t i = skip + 2; i < pcm.samples.size(); i += 2, ++frameCount)
        if (pcm.samples[i - 2] < 0 && pcm.samples[i] >= 0)
            ++crossings;
    // A tone crosses upward once per period, so 500 crossings in 22050 stereo frames give 1000 Hz.
    double hz = crossings * 44100.0 / static_cast<double>(frameCount);
    EXPECT_NEAR(hz, 1000.0, 10.0);
    for (size_t i = skip; i + 1 < pcm.samples.size(); i += 2)
        ASSERT_NEAR(pcm.samples[i], pcm.samples[i + 1], 64) << "both channels carry the tone";
    decoder.close();
    decoder.close();
    EXPECT_FALSE(decoder.isOpen());
}

TEST_F(AacDecoderTest, GarbageStopsOnlyItsOwnCall)
{
    std::vector<uint8_t> stream = makeStream(440, 2);
    auto frames = adtsFrames(stream);
    ASSERT_GE(frames.size(), 10u);
    AacDecoder decoder;
    PcmCollector pcm;
    ASSERT_TRUE(decoder.open(&PcmCollector::onPcm, &pcm));
    decodeFrames(decoder, stream, frames, 0, 2);
    const int before = pcm.total();
    std::vector<uint8_t> garbage(3000);
    // Each byte is 37 above the last, modulo 256, so 0xFF is always followed by 0x24 and no sync
    // word appears.
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    decoder.decode(garbage.data(), static_cast<int>(garbage.size()));
    EXPECT_EQ(pcm.total(), before);
    decodeFrames(decoder, stream, frames, 2, 2);
    // Each frame gives 1024 x 2 channels x 2 bytes = 4096, so the garbage cost the following call
    // nothing.
    EXPECT_EQ(pcm.total(), before + 2 * 4096);

    // A closed decoder ignores input; open starts a new stream.
    decoder.close();
    decodeFrames(decoder, stream, frames, 4, 2);
    EXPECT_EQ(pcm.total(), before + 2 * 4096);
    ASSERT_TRUE(decoder.open(&PcmCollector::onPcm, &pcm));
    EXPECT_FALSE(decoder.initialised());
}

TEST_F(AacDecoderTest, FramesLargerThanTheBlockGoOutWholeWithoutOverflow)
{
    // 7.1 is not down-matrixed: 8 channels x 1024 x 2 bytes = 16384 per frame.
    std::vector<uint8_t> stream = makeStream(1000, 8);
    auto frames = adtsFrames(stream);
    ASSERT_GE(frames.size(), 6u);
    AacDecoder decoder;
    PcmCollector pcm;
    ASSERT_TRUE(decoder.open(&PcmCollector::onPcm, &pcm));
    decodeFrames(decoder, stream, frames, 0, 1);
    pcm.pieces.clear();
    decodeFrames(decoder, stream, frames, 1, 4);
    ASSERT_FALSE(pcm.pieces.empty());
    int total = 0;
    for (int piece : pcm.pieces) {
        // A piece either fits the block or is exactly one whole frame; a larger piece of any other
        // size would mean frames were joined or split wrongly.
        EXPECT_TRUE(piece <= AacDecoder::kPcmBufferBytes || piece == 16384) << piece;
        total += piece;
    }
    EXPECT_EQ(total, 4 * 16384);
}
