#pragma once
// One contact of a touch batch, as the touch screen reports it. Value type,
// no Qt: the canvas's Qt adapter fills it from QTouchEvent points.
#include <cstdint>

enum TouchFlag : uint32_t {
    TOUCH_MOVE = 0x1,
    TOUCH_DOWN = 0x2,
    TOUCH_UP = 0x4,
    TOUCH_PRIMARY = 0x10,  // the contact that went down while none was down
};

struct TouchInput {
    int32_t id = 0;
    int32_t x = 0;  // board pixels x 100
    int32_t y = 0;
    uint32_t flags = 0;
    uint32_t time = 0;  // ms; differences are taken unsigned
    // The contact's size (board pixels x 100), when the device reports one.
    bool hasContactArea = false;
    int32_t cx = 0;
    int32_t cy = 0;
};
