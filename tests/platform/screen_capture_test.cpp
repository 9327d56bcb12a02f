// The screen grabber's pure parts: which monitor is captured, and the cursor
// blended into a picture.
#include "platform/screen_capture.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ScreenCaptureGeometry, MonitorChoice)
{
    struct Case {
        const char* what;
        std::vector<MonitorInfo> monitors;
        ScreenRect expected;
    };
    // The two monitors side by side fill the root's width; the right one is 120 rows shorter than
    // the root.
    const int rootWidth = 3840, rootHeight = 1200;
    const ScreenRect left {0, 0, 1920, 1200}, right {1920, 0, 1920, 1080};
    // The flag marks the primary monitor. A monitor counts only by its part on the root: one at x
    // 5000 has none, while one at 3000,600 keeps 3840 - 3000 = 840 columns and 1200 - 600 = 600
    // rows. If none is left, the whole root is captured.
    const Case cases[] = {
        {"no monitors: the root window", {}, {0, 0, 3840, 1200}},
        {"one monitor, not primary", {{left, false}}, left},
        {"the primary one, second in the list", {{left, false}, {right, true}}, right},
        {"no primary: the first", {{right, false}, {left, false}}, right},
        {"a monitor off the root is passed over", {{{5000, 0, 800, 600}, true}, {left, false}}, left},
        {"a monitor reaching past the root is clipped", {{{3000, 600, 1920, 1080}, true}}, {3000, 600, 840, 600}},
        {"an empty primary is passed over", {{{0, 0, 0, 0}, true}, {right, false}}, right},
        {"only empty monitors: the root window", {{{0, 0, 0, 0}, true}}, {0, 0, 3840, 1200}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choosePrimaryMonitor(c.monitors, rootWidth, rootHeight), c.expected) << c.what;
}

TEST(ScreenCaptureGeometry, CursorBlend)
{
    // Rows are 4 * 4 + 8 = 24 bytes apart, so code that steps by width * 4 would hit the wrong
    // pixels.
    const int width = 4, height = 3, stride = width * 4 + 8;
    std::vector<uint8_t> picture(static_cast<size_t>(stride) * height, 0);
    // Bytes lie in the order blue, green, red, and are put together as 0xRRGGBB for comparing.
    auto pixel = [&](int x, int y) {
        const uint8_t* p = picture.data() + y * stride + x * 4;
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    };
    auto reset = [&] {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = picture.data() + y * stride + x * 4;
                p[0] = 0x40, p[1] = 0x80, p[2] = 0xC0, p[3] = 0x11;
            }
    };
    // 2 x 2: opaque red, transparent, half-transparent white (premultiplied), opaque blue.
    CursorImage cursor;
    cursor.width = cursor.height = 2;
    // Pixels run row by row from the top left. Premultiplied colour is added to what the alpha
    // leaves of the background: for red 0x80 + 0xC0 * 127 / 255, or 128 + 96 = 224, the 0xE0
    // expected below.
    cursor.argb = {0xFFFF0000, 0x00000000, 0x80808080, 0xFF0000FF};

    struct Case {
        const char* what;
        int cursorX, cursorY, originX, originY;
        std::vector<std::pair<std::pair<int, int>, uint32_t>> expected;
    };
    const uint32_t background = 0xC08040;
    // The cursor's position is relative to the root, so the picture's origin is subtracted: 101 -
    // 100 = 1. At -1,-1 only the cursor's last pixel, the blue one, falls inside, at 0,0.
    const Case cases[] = {
        {"inside",
         1, 1, 0, 0,
         {{{1, 1}, 0xFF0000}, {{2, 1}, background}, {{1, 2}, 0xE0C0A0}, {{2, 2}, 0x0000FF}, {{0, 0}, background}}},
        {"origin of the picture away from the root's",
         101, 51, 100, 50,
         {{{1, 1}, 0xFF0000}, {{2, 2}, 0x0000FF}}},
        {"clipped at the top left", -1, -1, 0, 0, {{{0, 0}, 0x0000FF}, {{1, 0}, background}}},
        {"clipped at the bottom right", 3, 2, 0, 0, {{{3, 2}, 0xFF0000}, {{2, 2}, background}}},
        {"wholly outside", 10, 10, 0, 0, {{{3, 2}, background}}},
    };
    for (const Case& c : cases) {
        // blendCursor draws into the picture itself, so each case needs a fresh background.
        reset();
        cursor.x = c.cursorX;
        cursor.y = c.cursorY;
        blendCursor(picture.data(), width, height, stride, c.originX, c.originY, cursor);
        for (const auto& [at, rgb] : c.expected)
            EXPECT_EQ(pixel(at.first, at.second), rgb) << c.what << " at " << at.first << "," << at.second;
        EXPECT_EQ(picture[stride + 1 * 4 + 3], 0x11) << c.what << ": the fourth byte is left alone";
    }
}
