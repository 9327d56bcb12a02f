/*
 * Pure integer and floating-point arithmetic between three spaces: the decoded picture, the screen
 * it is converted for and the control it is drawn in. The conversion size is worked out from
 * source and screen alone, while a mouse point is traced back through the surface's own placement,
 * so input and drawing agree on where the picture lies. No state is kept, and sizes below 1 give
 * no result.
 */
#include "media/media_player_geometry.h"

#include "media/video_geometry.h"

namespace {

constexpr int kMaxOutputWidth = 1920;
constexpr int kCloseCornerSize = 32;

} // namespace

std::optional<OutputSize> computeOutputSize(int sourceWidth, int sourceHeight, int screenWidth, int screenHeight,
                                            bool miracast)
{
    if (sourceWidth < 1 || sourceHeight < 1 || screenWidth < 1 || screenHeight < 1)
        return std::nullopt;
    OutputSize size;
    if (miracast) {
        size = {screenWidth, screenHeight};
    } else {
        const float scaleX = float(screenWidth) / float(sourceWidth);
        const float scaleY = float(screenHeight) / float(sourceHeight);
        const float scale = scaleX < scaleY ? scaleX : scaleY;
        size.width = int(float(sourceWidth) * scale) & ~1;
        size.height = int(float(sourceHeight) * scale) & ~1;
        // Both sides share one scale, so testing the width is enough to catch enlargement:
        // 1280x720 on a 2560x1440 screen fits as 2560x1440 and falls back to 1280x720.
        if (size.width > sourceWidth)
            size = {sourceWidth, sourceHeight};
    }
    // Applies to the Miracast size too: a 2560x1440 screen gives 1920x1080.
    if (size.width > kMaxOutputWidth) {
        size.height = int(double(size.height) * 1920.0 / double(size.width));
        size.width = kMaxOutputWidth;
    }
    // Truncation can empty a very flat picture: 1000x1 on a 500x500 screen gives height 0.
    if (size.width < 1 || size.height < 1)
        return std::nullopt;
    return size;
}

std::optional<PicturePoint> pointOnPicture(int clientX, int clientY, int clientWidth, int clientHeight,
                                           int pictureWidth, int pictureHeight, int rotation, bool stretched)
{
    if (clientWidth < 1 || clientHeight < 1 || pictureWidth < 1 || pictureHeight < 1)
        return std::nullopt;
    const VideoPlacement place =
        placePicture(clientWidth, clientHeight, pictureWidth, pictureHeight, rotation, stretched);
    // Quarter turns clockwise, 0..3 (-90 is three quarters clockwise).
    const int quarters = stretched ? 0 : (((rotation / 90) % 4) + 4) % 4;
    VideoRect drawn = place.destination;
    if (quarters % 2 == 1) {
        // The renderer turns the destination about its centre.
        drawn = VideoRect{place.destination.x + (place.destination.width - place.destination.height) / 2,
                          place.destination.y + (place.destination.height - place.destination.width) / 2,
                          place.destination.height, place.destination.width};
    }
    if (drawn.width < 1 || drawn.height < 1 || clientX < drawn.x || clientY < drawn.y ||
        clientX >= drawn.x + drawn.width || clientY >= drawn.y + drawn.height)
        return std::nullopt;
    const double u = double(clientX - drawn.x) / double(drawn.width);
    const double v = double(clientY - drawn.y) / double(drawn.height);
    // Undoes the turn. After one clockwise quarter the picture's top-left corner is drawn
    // top-right, so u near 1 with v = 0 must yield about (0, 0).
    switch (quarters) {
    case 1: return PicturePoint{v, 1.0 - u};
    case 2: return PicturePoint{1.0 - u, 1.0 - v};
    case 3: return PicturePoint{1.0 - v, u};
    default: return PicturePoint{u, v};
    }
}

bool inCloseCorner(int clientX, int clientY, int clientWidth)
{
    // For a width of 1920 this accepts x 1888 to 1919 and y 0 to 31.
    return clientX >= clientWidth - kCloseCornerSize && clientX < clientWidth && clientY >= 0 &&
           clientY < kCloseCornerSize;
}
