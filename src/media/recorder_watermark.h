#pragma once
// The lesson recorder's watermark: a picture blended into the top-right
// corner of every recorded frame. Pixels are B, G, R, A bytes, row after
// row. Pure data and functions; whoever holds a Watermark owns it alone.
#include <cstdint>
#include <string>
#include <vector>

struct Watermark {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // width x height x 4 bytes; empty: no watermark
    bool present() const { return !pixels.empty(); }
};

// Loads `path` (PNG, JPEG or any format Qt reads) for a recording of
// recordingWidth x recordingHeight. A picture without an alpha channel gets
// alpha 127 everywhere. None (an empty Watermark) when the file does not
// load or when a side is not smaller than the recording's.
Watermark loadWatermark(const std::string& path, int recordingWidth, int recordingHeight);

// Blends `mark` into the top-right corner of a BGRA canvas of canvasWidth
// pixels a row and `linesize` bytes a row: with f = alpha / 255 in single
// precision, each of B, G and R becomes trunc(f x mark + (1 - f) x canvas);
// the canvas's fourth byte stays. The caller has checked that the mark fits.
void blendWatermark(uint8_t* canvas, int canvasWidth, int linesize, const Watermark& mark);
