/*
 * Checks the conversion of BGRA pictures to planar YUV 4:2:0 against two independent results: a
 * floating-point BT.601 calculation on detailed pictures, and the general FrameConverter on solid
 * colours. Both comparisons allow a difference of 1 per byte for rounding. A last test converts
 * parts of a picture and compares them exactly with a conversion of the whole, using a fill byte
 * to find rows that should have been left alone. The output buffers carry their own plane pointers
 * and line sizes, which go straight to the converter.
 */
#include "media/bgra_to_yuv420.h"
#include "media/frame_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// A picture with detail: gradients, a pseudo-random block pattern and
// alternating columns, so that a wrong pixel order, a wrong pair or a
// wrong coefficient shows.
std::vector<uint8_t> detailedPicture(int width, int height)
{
    std::vector<uint8_t> p(size_t(width) * height * 4);
    uint32_t seed = 7;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* q = &p[(size_t(y) * width + x) * 4];
            // The fixed seed and the wrap-around of unsigned arithmetic give the same picture on
            // each run, so a failure can be repeated.
            seed = seed * 1103515245u + 12345u;
            // Ramps from 0 at the left edge to 255 at the right. The max keeps a picture one pixel
            // wide from dividing by zero; the red ramp below does the same for the height.
            q[0] = uint8_t(x * 255 / std::max(1, width - 1));
            // Odd places of a chessboard are 250 and the even ones noise, so neighbouring pixels
            // differ and taking a wrong one shows.
            q[1] = uint8_t((x + y) % 2 ? 250 : (seed >> 16) & 255);
            q[2] = uint8_t(y * 255 / std::max(1, height - 1));
            q[3] = uint8_t(seed >> 24);  // never read
        }
    return p;
}

struct Yuv420 {
    // Chroma sizes round up, so 33x17 gets 17x9. The chroma sizes are declared ahead of the
    // vectors because members are initialised in that order and `u` needs them.
    Yuv420(int width, int height, uint8_t fill)
        : chromaWidth((width + 1) / 2), chromaHeight((height + 1) / 2), y(size_t(width) * height, fill),
          u(size_t(chromaWidth) * chromaHeight, fill), v(u)
    {
        // These point into this object's own vectors, so a copy of the struct would still point at
        // the buffers of the first one.
        planes[0] = y.data();
        planes[1] = u.data();
        planes[2] = v.data();
        lines[0] = width;
        lines[1] = lines[2] = chromaWidth;
    }
    int chromaWidth, chromaHeight;
    std::vector<uint8_t> y, u, v;
    uint8_t* planes[3];
    int lines[3];
};

// BT.601 limited range in floating point; chroma from the mean of the block
// (edge pixels counted again where the block leaves the picture).
void reference(const std::vector<uint8_t>& bgra, int width, int height, Yuv420& out)
{
    // Coordinates past the right or bottom edge fall back to the last column or row: at width 33,
    // column 33 reads column 32 again.
    auto at = [&](int x, int y) { return &bgra[(size_t(std::min(y, height - 1)) * width + std::min(x, width - 1)) * 4]; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = at(x, y);
            // The bytes are B, G, R, so p[2] is red. White gives 16 + 219.859 * 255 / 256, which
            // rounds to 235, and black gives 16.
            out.y[size_t(y) * width + x] = uint8_t(std::lround(16 + (65.738 * p[2] + 129.057 * p[1] + 25.064 * p[0]) / 256));
        }
    for (int y = 0; y < out.chromaHeight; ++y)
        for (int x = 0; x < out.chromaWidth; ++x) {
            double b = 0, g = 0, r = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const uint8_t* p = at(2 * x + dx, 2 * y + dy);
                    // Each of the four pixels adds a quarter, so the sums are the block's mean.
                    b += p[0] / 4.0;
                    g += p[1] / 4.0;
                    r += p[2] / 4.0;
                }
            // The three factors add up to zero here and in the line for v, so greys of any
            // brightness give 128.
            out.u[size_t(y) * out.chromaWidth + x] = uint8_t(std::lround(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256));
            out.v[size_t(y) * out.chromaWidth + x] = uint8_t(std::lround(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256));
        }
}

// Goes by the length of `a`; both planes must have the same size.
int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

}  // namespace

TEST(BgraToYuv420, FollowsBt601LimitedRangeOnEvenAndOddSizes)
{
    struct Size { int width, height; };
    // An even size, one odd in both directions, a single pixel that makes up its whole block, and
    // an odd height whose last row has no partner.
    for (const Size s : {Size{64, 48}, Size{33, 17}, Size{1, 1}, Size{2, 3}}) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        const std::vector<uint8_t> picture = detailedPicture(s.width, s.height);
        // The fill differs from the reference's, so that bytes the converter leaves unwritten tend
        // to show as large differences.
        Yuv420 ours(s.width, s.height, 0xEE), expected(s.width, s.height, 0);
        convertBgraToYuv420(picture.data(), s.width * 4, s.width, s.height, 0, s.height, ours.planes, ours.lines);
        reference(picture, s.width, s.height, expected);
        EXPECT_LE(largestDifference(ours.y, expected.y), 1);
        EXPECT_LE(largestDifference(ours.u, expected.u), 1);
        EXPECT_LE(largestDifference(ours.v, expected.v), 1);
    }
}

// Black, white and the primaries as the general converter gives them: what
// the encoders got before.
TEST(BgraToYuv420, AgreesWithTheGeneralConverterOnSolidColours)
{
    // In the picture's byte order of blue, green, red: {0, 0, 255} is red and {255, 0, 0} is blue.
    const uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {64, 64, 64}};
    for (const auto& c : colours) {
        std::vector<uint8_t> picture(16 * 16 * 4);
        for (size_t i = 0; i < picture.size(); i += 4) {
            picture[i] = c[0];
            picture[i + 1] = c[1];
            picture[i + 2] = c[2];
        }
        Yuv420 ours(16, 16, 0), general(16, 16, 0);
        convertBgraToYuv420(picture.data(), 64, 16, 16, 0, 16, ours.planes, ours.lines);
        FrameConverter converter;
        // The general converter takes four planes, while BGRA uses one and YUV 4:2:0 three; the
        // rest are null with a line size of 0.
        const uint8_t* source[4] = {picture.data(), nullptr, nullptr, nullptr};
        const int sourceLines[4] = {64, 0, 0, 0};
        uint8_t* planes[4] = {general.planes[0], general.planes[1], general.planes[2], nullptr};
        const int lines[4] = {general.lines[0], general.lines[1], general.lines[2], 0};
        ASSERT_TRUE(converter.scale(source, sourceLines, 16, 16, AV_PIX_FMT_BGRA, planes, lines, 16, 16,
                                    AV_PIX_FMT_YUV420P));
        SCOPED_TRACE(std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]));
        EXPECT_LE(largestDifference(ours.y, general.y), 1);
        EXPECT_LE(largestDifference(ours.u, general.u), 1);
        EXPECT_LE(largestDifference(ours.v, general.v), 1);
    }
}

// Only the asked rows (widened to whole pairs) are written.
TEST(BgraToYuv420, WritesOnlyTheAskedRowPairs)
{
    // The rows asked for, then the rows expected to change, both with an exclusive end.
    struct Case { int first, end, touchedFirst, touchedEnd; };
    // Rows 5..9 widen to 4..10. Row 10 is the last of 11 and has no partner, so 10..11 stays as it
    // is. Ends outside the picture are cut to it, and the empty 6..6 writes nothing, not even the
    // pair around row 6.
    const Case cases[] = {{5, 9, 4, 10}, {4, 6, 4, 6}, {0, 1, 0, 2}, {10, 11, 10, 11}, {-3, 2, 0, 2}, {8, 40, 8, 11},
                          {6, 6, 0, 0}};
    const int width = 6, height = 11;
    const std::vector<uint8_t> picture = detailedPicture(width, height);
    // Parts must match this exactly, with no tolerance: a row's result may not depend on which
    // range it was converted in.
    Yuv420 whole(width, height, 0);
    convertBgraToYuv420(picture.data(), width * 4, width, height, 0, height, whole.planes, whole.lines);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.end));
        Yuv420 part(width, height, 0xEE);
        convertBgraToYuv420(picture.data(), width * 4, width, height, c.first, c.end, part.planes, part.lines);
        for (int y = 0; y < height; ++y) {
            const bool touched = y >= c.touchedFirst && y < c.touchedEnd;
            for (int x = 0; x < width; ++x) {
                const size_t i = size_t(y) * width + x;
                ASSERT_EQ(part.y[i], touched ? whole.y[i] : 0xEE) << "luma row " << y;
            }
        }
        for (int y = 0; y < whole.chromaHeight; ++y) {
            // Chroma row y belongs to picture rows 2y and 2y + 1. The touched range starts on an
            // even row, so testing 2y is enough: 4..10 gives chroma rows 2 to 4, and 10..11 gives
            // row 5.
            const bool touched = 2 * y >= c.touchedFirst && 2 * y < c.touchedEnd;
            for (int x = 0; x < whole.chromaWidth; ++x) {
                const size_t i = size_t(y) * whole.chromaWidth + x;
                ASSERT_EQ(part.u[i], touched ? whole.u[i] : 0xEE) << "chroma row " << y;
                ASSERT_EQ(part.v[i], touched ? whole.v[i] : 0xEE) << "chroma row " << y;
            }
        }
    }
}
