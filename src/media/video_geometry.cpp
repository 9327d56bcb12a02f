/*
 * Computes fitted and centred rectangles in integer pixels, with 64-bit products where two sizes
 * are multiplied so that they do not overflow.
 */
#include "media/video_geometry.h"

#include <cstdint>

namespace {

// a x b / c rounded to the nearest integer, for non-negative values.
int scaleRounded(int a, int b, int c)
{
    // Doubling both sides lets half the divisor be added in integers: 100 x 2 / 3 gives (400 + 3)
    // / 6 = 67.
    return static_cast<int>((static_cast<int64_t>(a) * b * 2 + c) / (2 * static_cast<int64_t>(c)));
}

} // namespace

VideoRect putCenter(const VideoRect& outer, int width, int height)
{
    if (width <= 0 || height <= 0 || outer.width <= 0 || outer.height <= 0)
        return VideoRect{outer.x + outer.width / 2, outer.y + outer.height / 2, 0, 0};
    VideoRect r;
    // Compare the aspects without division: wider than the outer rectangle
    // means the width is the limit.
    if (static_cast<int64_t>(width) * outer.height >= static_cast<int64_t>(height) * outer.width) {
        // A 1920x1080 picture in 800x600 lands here: 1920 x 600 exceeds 1080 x 800, so it becomes
        // 800x450 at y = 75.
        r.width = outer.width;
        r.height = scaleRounded(outer.width, height, width);
    } else {
        r.height = outer.height;
        r.width = scaleRounded(outer.height, width, height);
    }
    r.x = outer.x + (outer.width - r.width) / 2;
    r.y = outer.y + (outer.height - r.height) / 2;
    return r;
}

VideoPlacement placePicture(int controlWidth, int controlHeight, int pictureWidth, int pictureHeight,
                            int rotation, bool stretched)
{
    const VideoRect control{0, 0, controlWidth, controlHeight};
    if (stretched)
        return VideoPlacement{control, 0};
    // 90 and 270 give odd counts, 180 an even one; a negative odd count leaves -1 and also takes
    // the turned path below.
    const int quarters = rotation / 90;
    if (quarters % 2 == 0)
        return VideoPlacement{putCenter(control, pictureWidth, pictureHeight), static_cast<double>(rotation)};
    VideoRect turned = putCenter(control, pictureHeight, pictureWidth);
    // For 1920x1080 turned by 90 in 800x600 the fit is 338x600; the rectangle handed over is
    // 600x338 at (100, 131), which covers that fit once turned about its centre.
    VideoRect destination{(controlWidth - turned.height) / 2, (controlHeight - turned.width) / 2, turned.height,
                          turned.width};
    return VideoPlacement{destination, static_cast<double>(rotation)};
}

VideoRect closeIconRect(int controlWidth, int iconWidth, int iconHeight)
{
    return VideoRect{controlWidth - iconWidth, 0, iconWidth, iconHeight};
}
