#pragma once
// The canvas's current pen, copied into every new stroke. Value type.
#include <cstdint>

class QImage;

enum PenKind : int32_t {
    PEN_TAPERED = 0,     // filled outline, rounded start, tail narrowing over 12 points
    PEN_HIGHLIGHTER = 1, // plain curve, alpha 0x80
    PEN_MULTI_LINE = 2,  // `width` parallel 2-px curves along the diagonal
    PEN_BLINKING = 3,    // plain curve whose alpha pulses; removed after about 4 s
    PEN_TEXTURE = 4,     // curve painted with a tiled picture
    PEN_STAMP = 5,       // the picture stamped along the path every 1.2 x its width
    PEN_ERASER = 6,      // clears the stroke layer under the curve
};

struct PenStyle {
    int32_t kind = PEN_TAPERED;
    uint32_t colour = 0xFFFFFFFF;  // ARGB
    float width = 6.0f;            // page units
    // Texture or stamp picture; not owned (the library's picture lists).
    const QImage* picture = nullptr;
};

// The colour a stroke of `kind` is stored with: the highlighter's alpha is
// 0x80, every other kind's 0xFF; red, green and blue are kept.
inline uint32_t strokeColour(int32_t kind, uint32_t colour)
{
    return (colour & 0x00FFFFFFu) | (kind == PEN_HIGHLIGHTER ? 0x80000000u : 0xFF000000u);
}
