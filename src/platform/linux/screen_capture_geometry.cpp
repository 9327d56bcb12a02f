// The parts of the screen grabber that need no X server: the choice of the
// rectangle and the cursor blend.
#include "platform/screen_capture.h"

#include <algorithm>

namespace {

// Works on edges, with right and bottom exclusive, so rectangles that merely touch give an empty
// result.
ScreenRect intersection(const ScreenRect& a, const ScreenRect& b)
{
    int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    int right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top)
        return {};
    return {left, top, right - left, bottom - top};
}

// (source + destination x (255 - alpha) / 255) for premultiplied source
// channels, rounded.
inline uint8_t over(uint32_t source, uint8_t destination, uint32_t alpha)
{
    // Adding 127 before the division rounds to the nearest value: source 128 with alpha 128 over
    // 200 gives 128 + (25400 + 127) / 255 = 228. The cap below catches a source channel larger
    // than its alpha, which could pass 255.
    uint32_t value = source + (destination * (255 - alpha) + 127) / 255;
    return static_cast<uint8_t>(std::min<uint32_t>(value, 255));
}

}  // namespace

bool ScreenRect::intersects(const ScreenRect& other) const
{
    return !empty() && !other.empty() && !intersection(*this, other).empty();
}

// A primary monitor wins wherever it stands in the list, provided part of it lies in the root;
// otherwise the first visible one is taken, or the whole root. The result is clipped: a monitor at
// x 1800, 400 wide, on a root 1920 wide comes back 120 wide.
ScreenRect choosePrimaryMonitor(const std::vector<MonitorInfo>& monitors, int rootWidth, int rootHeight)
{
    const ScreenRect root {0, 0, rootWidth, rootHeight};
    ScreenRect first;
    for (const MonitorInfo& monitor : monitors) {
        ScreenRect clipped = intersection(monitor.rect, root);
        if (clipped.empty())
            continue;
        if (monitor.primary)
            return clipped;
        if (first.empty())
            first = clipped;
    }
    return first.empty() ? root : first;
}

void blendCursor(uint8_t* picture, int width, int height, int stride, int originX, int originY,
                 const CursorImage& cursor)
{
    if (!picture || cursor.width <= 0 || cursor.height <= 0 ||
        cursor.argb.size() < static_cast<size_t>(cursor.width) * static_cast<size_t>(cursor.height))
        return;
    // The cursor's rectangle in picture coordinates, clipped to the picture.
    int left = cursor.x - originX, top = cursor.y - originY;
    // A cursor at left -5 starts with its column 5, and one wholly outside the picture leaves an
    // empty range, so the loops touch no pixel.
    int fromX = std::max(0, -left), fromY = std::max(0, -top);
    int toX = std::min(cursor.width, width - left), toY = std::min(cursor.height, height - top);
    for (int cy = fromY; cy < toY; ++cy) {
        const uint32_t* source = cursor.argb.data() + static_cast<size_t>(cy) * cursor.width;
        uint8_t* row = picture + static_cast<size_t>(top + cy) * stride;
        for (int cx = fromX; cx < toX; ++cx) {
            uint32_t pixel = source[cx];
            uint32_t alpha = pixel >> 24;
            if (alpha == 0)
                continue;
            uint8_t* out = row + static_cast<size_t>(left + cx) * 4;
            // Picture bytes run blue, green, red; the fourth byte of the pixel is left unchanged.
            out[0] = over(pixel & 0xFF, out[0], alpha);
            out[1] = over((pixel >> 8) & 0xFF, out[1], alpha);
            out[2] = over((pixel >> 16) & 0xFF, out[2], alpha);
        }
    }
}
