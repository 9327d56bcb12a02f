/*
 * Checks the picture converter through its results and its count of scaler builds. A conversion
 * writes into a picture the converter owns, read back with getPicture, while scale writes into
 * memory of the caller's; both share one cached scaler. The tests cover the accepted widths, when
 * the scaler is reused or rebuilt, how the two ways of scaling mix, and release. Sources hold a
 * single colour, so the expected value of an output pixel is known wherever it lies.
 */
#include "media/frame_converter.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
}

#include <vector>

namespace {

// A BGRA picture whose every pixel holds one colour.
struct BgraPicture {
    // The plane pointer refers to this object's own vector, so a copy of the struct would still
    // point into the original's pixels.
    BgraPicture(int w, int h, uint8_t b, uint8_t g, uint8_t r) : width(w), height(h), bytes(size_t(w) * h * 4)
    {
        for (size_t i = 0; i < bytes.size(); i += 4) {
            bytes[i] = b;
            bytes[i + 1] = g;
            bytes[i + 2] = r;
            bytes[i + 3] = 255;
        }
        planes[0] = bytes.data();
        lines[0] = w * 4;
    }
    int width, height;
    std::vector<uint8_t> bytes;
    // FFmpeg's scaling functions take arrays of plane pointers and strides; BGRA is packed and
    // fills only the first entry, the rest stay null and zero.
    const uint8_t* planes[4] = {};
    int lines[4] = {};
};

} // namespace

TEST(FrameConverter, RefusesSourceWidthBelowOneAndDestinationWidthAbove12000)
{
    BgraPicture source(16, 16, 10, 20, 30);
    struct Case { int sourceWidth, destinationWidth; bool accepted; };
    // Both limits are tried from each side: 12000 passes and 12001 does not, 1 passes and 0 does
    // not. The source buffer is 16 pixels wide, so a source width of 1 reads just the first pixel
    // of each row.
    const Case cases[] = {{0, 64, false}, {-5, 64, false}, {16, 12001, false}, {16, 12000, true}, {1, 1, true}};
    for (const Case& c : cases) {
        FrameConverter converter;
        // The destination's format and size come first, the source's after its planes. A height of
        // 2 keeps even the widest picture small: 12000 x 2 x 4 = 96000 bytes.
        bool ok = converter.convert(AV_PIX_FMT_BGRA, c.destinationWidth, 2, source.planes, source.lines,
                                    c.sourceWidth, source.height, AV_PIX_FMT_BGRA);
        EXPECT_EQ(ok, c.accepted) << c.sourceWidth << " -> " << c.destinationWidth;
        int w = -1, h = -1;
        const FramePicture& picture = converter.getPicture(&w, &h, nullptr);
        if (!c.accepted) {
            EXPECT_EQ(picture.data[0], nullptr) << "a refused call allocates nothing";
            EXPECT_EQ(converter.scalerBuilds(), 0);
        }
    }
}

TEST(FrameConverter, ReusesTheScalerAndRebuildsWhenASizeChanges)
{
    FrameConverter converter;
    BgraPicture small(32, 18, 200, 100, 50);
    ASSERT_TRUE(converter.convert(AV_PIX_FMT_BGRA, 64, 36, small.planes, small.lines, 32, 18, AV_PIX_FMT_BGRA));
    ASSERT_TRUE(converter.convert(AV_PIX_FMT_BGRA, 64, 36, small.planes, small.lines, 32, 18, AV_PIX_FMT_BGRA));
    // The second call had the same sizes and formats, so it must not have built another scaler.
    EXPECT_EQ(converter.scalerBuilds(), 1);

    // A new source size: the scaler is rebuilt and the output is right.
    BgraPicture large(96, 54, 10, 220, 30);
    ASSERT_TRUE(converter.convert(AV_PIX_FMT_BGRA, 64, 36, large.planes, large.lines, 96, 54, AV_PIX_FMT_BGRA));
    EXPECT_EQ(converter.scalerBuilds(), 2);
    int w = 0, h = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    const FramePicture& picture = converter.getPicture(&w, &h, &format);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 36);
    EXPECT_EQ(format, AV_PIX_FMT_BGRA);
    EXPECT_EQ(picture.linesize[0], 64 * 4) << "rows aligned to 1 byte";
    // Row 18, column 32 of a 64 x 36 picture: 18 x 256 + 32 x 4 = byte 4736.
    const uint8_t* middle = picture.data[0] + 18 * picture.linesize[0] + 32 * 4;
    // The tolerance of 2 allows for rounding in the scaler.
    EXPECT_NEAR(middle[0], 10, 2);
    EXPECT_NEAR(middle[1], 220, 2);
    EXPECT_NEAR(middle[2], 30, 2);

    // A new destination size: a new picture of that size.
    ASSERT_TRUE(converter.convert(AV_PIX_FMT_BGRA, 20, 10, large.planes, large.lines, 96, 54, AV_PIX_FMT_BGRA));
    EXPECT_EQ(converter.scalerBuilds(), 3);
    converter.getPicture(&w, &h, nullptr);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    // A new source format alone rebuilds as well.
    std::vector<uint8_t> y(96 * 54, 128), u(48 * 27, 128), v(48 * 27, 128);
    const uint8_t* yuv[4] = {y.data(), u.data(), v.data(), nullptr};
    const int yuvLines[4] = {96, 48, 48, 0};
    // Sizes are the same as in the call before, so the fourth build can come only from the changed
    // source format.
    ASSERT_TRUE(converter.convert(AV_PIX_FMT_BGRA, 20, 10, yuv, yuvLines, 96, 54, AV_PIX_FMT_YUV420P));
    EXPECT_EQ(converter.scalerBuilds(), 4);
}

TEST(FrameConverter, ScaleIntoTheCallersPictureDoesNotUpsetTheOwnPicture)
{
    FrameConverter converter;
    BgraPicture source(40, 40, 50, 100, 150);
    ASSERT_TRUE(converter.convert(AV_PIX_FMT_BGRA, 8, 8, source.planes, source.lines, 40, 40, AV_PIX_FMT_BGRA));
    std::vector<uint8_t> own(200 * 200 * 4);
    // Scaling up to 200 x 200 uses a destination unlike the converter's own 8 x 8 picture, so the
    // shared scaler and that picture now disagree in size.
    uint8_t* planes[4] = {own.data(), nullptr, nullptr, nullptr};
    const int lines[4] = {200 * 4, 0, 0, 0};
    ASSERT_TRUE(converter.scale(source.planes, source.lines, 40, 40, AV_PIX_FMT_BGRA, planes, lines, 200, 200,
                                AV_PIX_FMT_BGRA));
    // Adding 2 picks the red byte of the middle pixel, 150 in the source.
    EXPECT_NEAR(own[(100 * 200 + 100) * 4 + 2], 150, 3);
    // The scaler now serves 200 x 200; converting to that size must give the
    // converter a picture of that size, not write 200 x 200 into its 8 x 8 one.
    ASSERT_TRUE(converter.convert(AV_PIX_FMT_BGRA, 200, 200, source.planes, source.lines, 40, 40,
                                  AV_PIX_FMT_BGRA));
    int w = 0, h = 0;
    const FramePicture& picture = converter.getPicture(&w, &h, nullptr);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 200);
    // Pixel (150, 150) lies far outside an 8 x 8 picture, so the right colour here shows that a
    // larger one was made and filled.
    EXPECT_NEAR(picture.data[0][(150 * 200 + 150) * 4 + 2], 150, 3);
}

TEST(FrameConverter, ReleaseFreesAndAllowsReuse)
{
    FrameConverter converter;
    BgraPicture source(4, 4, 9, 9, 9);
    ASSERT_TRUE(converter.convert(AV_PIX_FMT_BGRA, 4, 4, source.planes, source.lines, 4, 4, AV_PIX_FMT_BGRA));
    converter.release();
    // getPicture must still work with nothing held, and accepts null for all three outputs.
    EXPECT_EQ(converter.getPicture(nullptr, nullptr, nullptr).data[0], nullptr);
    // A second release finds nothing left to free and must do no harm.
    converter.release();
    // The same sizes and formats as before the release: the converter must not take them as
    // unchanged and skip making its picture again.
    EXPECT_TRUE(converter.convert(AV_PIX_FMT_BGRA, 4, 4, source.planes, source.lines, 4, 4, AV_PIX_FMT_BGRA));
}
