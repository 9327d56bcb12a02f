#pragma once
// Sizes and points of the full-screen player: pure functions, pixels.
#include <optional>

struct OutputSize {
    int width = 0;
    int height = 0;
    bool operator==(const OutputSize&) const = default;
};

// The size a decoded picture of sourceWidth x sourceHeight is converted to
// for a primary screen of screenWidth x screenHeight. For the Miracast
// companion (`miracast`) the screen's size; otherwise the picture fitted
// into the screen (single precision, each side truncated and rounded down
// to even), but never enlarged. Then a width above 1920 is cut to 1920 with
// the height scaled alike (not rounded to even). None for a source or screen
// side below 1.
std::optional<OutputSize> computeOutputSize(int sourceWidth, int sourceHeight, int screenWidth, int screenHeight,
                                            bool miracast);

// A client point as the fractions of the picture it lies on: 0 at the
// picture's left (top) edge, towards 1 at its right (bottom) edge, in the
// picture's own orientation. The picture is placed as the video surface
// places it (fitted and centred, turned by `rotation`, or stretched over the
// control for the Miracast companion). None outside the drawn picture.
struct PicturePoint {
    double x = 0;
    double y = 0;
};
std::optional<PicturePoint> pointOnPicture(int clientX, int clientY, int clientWidth, int clientHeight,
                                           int pictureWidth, int pictureHeight, int rotation, bool stretched);

// The close corner: the 32 x 32 square at the control's top-right corner.
bool inCloseCorner(int clientX, int clientY, int clientWidth);
