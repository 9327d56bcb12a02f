#include "media/bgra_to_yuv420.h"

#include "capture/common/sanitizer_build.h"

#include <algorithm>
#include <cstring>

namespace {

// BT.601 limited range in 8-bit fixed point: Y = 16 + (66 R + 129 G + 25 B) / 256,
// U = 128 + (-38 R - 74 G + 112 B) / 256, V = 128 + (112 R - 94 G - 18 B) / 256.
// The chroma rows sum four pixels, so they divide by 1024.

// Built once for the processor's wider vectors where it has them (the loops
// are the same; the compiler picks the version when the program loads).
// Not under ThreadSanitizer: the choice runs while the program is relocated,
// before the sanitizer's runtime is set up, and the instrumented chooser
// crashes the program at start.
#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__)) && !defined(QV_THREAD_SANITIZER)
#define QV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QV_VECTOR_CLONES
#endif

inline uint32_t pixelAt(const uint8_t* row, int x)
{
    uint32_t p;
    std::memcpy(&p, row + 4 * x, 4);  // B, G, R, A as a little-endian word
    return p;
}

QV_VECTOR_CLONES void lumaRow(const uint8_t* __restrict source, uint8_t* __restrict luma, int width)
{
    for (int x = 0; x < width; ++x) {
        const uint32_t p = pixelAt(source, x);
        const int b = int(p & 255), g = int((p >> 8) & 255), r = int((p >> 16) & 255);
        luma[x] = uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    }
}

// Chroma of `pairs` 2 x 2 blocks from rows `top` and `bottom` (the same row
// for an odd height's last one).
QV_VECTOR_CLONES void chromaRow(const uint8_t* __restrict top, const uint8_t* __restrict bottom, uint8_t* __restrict u,
                                uint8_t* __restrict v, int pairs)
{
    for (int x = 0; x < pairs; ++x) {
        const uint32_t a = pixelAt(top, 2 * x), b = pixelAt(top, 2 * x + 1);
        const uint32_t c = pixelAt(bottom, 2 * x), d = pixelAt(bottom, 2 * x + 1);
        const int blue = int((a & 255) + (b & 255) + (c & 255) + (d & 255));
        const int green = int(((a >> 8) & 255) + ((b >> 8) & 255) + ((c >> 8) & 255) + ((d >> 8) & 255));
        const int red = int(((a >> 16) & 255) + ((b >> 16) & 255) + ((c >> 16) & 255) + ((d >> 16) & 255));
        u[x] = uint8_t(((-38 * red - 74 * green + 112 * blue + 512) >> 10) + 128);
        v[x] = uint8_t(((112 * red - 94 * green - 18 * blue + 512) >> 10) + 128);
    }
}

// The last column of an odd width: its two pixels, each counted twice.
void lastChroma(const uint8_t* top, const uint8_t* bottom, int x, uint8_t* u, uint8_t* v)
{
    const uint32_t a = pixelAt(top, x), c = pixelAt(bottom, x);
    const int blue = 2 * int((a & 255) + (c & 255));
    const int green = 2 * int(((a >> 8) & 255) + ((c >> 8) & 255));
    const int red = 2 * int(((a >> 16) & 255) + ((c >> 16) & 255));
    *u = uint8_t(((-38 * red - 74 * green + 112 * blue + 512) >> 10) + 128);
    *v = uint8_t(((112 * red - 94 * green - 18 * blue + 512) >> 10) + 128);
}

}  // namespace

void convertBgraToYuv420(const uint8_t* bgra, int stride, int width, int height, int firstRow, int endRow,
                         uint8_t* const planes[3], const int lineSizes[3])
{
    if (!bgra || width <= 0 || height <= 0)
        return;
    firstRow = std::max(0, firstRow & ~1);
    endRow = std::min(height, endRow + (endRow & 1));
    const int pairs = width / 2;
    for (int y = firstRow; y < endRow; y += 2) {
        const uint8_t* top = bgra + static_cast<size_t>(y) * stride;
        const bool single = y + 1 >= height;
        const uint8_t* bottom = single ? top : top + stride;
        lumaRow(top, planes[0] + static_cast<size_t>(y) * lineSizes[0], width);
        if (!single)
            lumaRow(bottom, planes[0] + static_cast<size_t>(y + 1) * lineSizes[0], width);
        uint8_t* u = planes[1] + static_cast<size_t>(y / 2) * lineSizes[1];
        uint8_t* v = planes[2] + static_cast<size_t>(y / 2) * lineSizes[2];
        chromaRow(top, bottom, u, v, pairs);
        if (width & 1)
            lastChroma(top, bottom, width - 1, u + pairs, v + pairs);
    }
}
