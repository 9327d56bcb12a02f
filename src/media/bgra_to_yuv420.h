#pragma once
// The screen picture (B, G, R, A bytes; the fourth byte ignored) to YUV
// 4:2:0 of the same size, BT.601 limited range as the H.264 encoders take
// it, for all rows or only some (the ones that changed). Plain loops that
// the compiler vectorises: several times faster than the general scaler on
// this one job, which the recorder does for every frame of a full-screen
// recording. Stateless; any thread; sizes in pixels, strides in bytes.
#include <cstdint>

// Converts rows [firstRow, endRow) of a width x height picture. Rows go in
// pairs because each chroma row covers two: firstRow is rounded down and
// endRow up to even, then both are clipped to the picture; the last row of
// an odd height pairs with itself, and the last chroma sample of an odd
// width covers its one column. Each chroma sample is the mean of its 2 x 2
// pixels.
void convertBgraToYuv420(const uint8_t* bgra, int stride, int width, int height, int firstRow, int endRow,
                         uint8_t* const planes[3], const int lineSizes[3]);
