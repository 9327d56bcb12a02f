#pragma once
// The canvas's current shape, copied into every new shape item. Value type.
#include <cstdint>

struct ShapeStyle {
    int32_t kind = 0;
    uint32_t colour = 0xFFFF0000;  // ARGB
    float width = 6.0f;            // page units
};
