#pragma once
// One point of a client's pen on the annotation overlay. It travels by value
// as the payload of UM_BRUSH_COMMAND wParam 4 (lParam 0), so every queued
// point keeps its own values and the sender never waits for the overlay.
#include <cstdint>

struct RemotePointer {
    int32_t x = 0;  // primary-monitor pixels
    int32_t y = 0;
    bool released = false;
    bool pressed = false;
};
