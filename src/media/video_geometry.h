#pragma once
// Where the video surface puts a picture: pure functions, sizes in pixels.

struct VideoRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const VideoRect&) const = default;
};

// The largest rectangle of aspect width : height that fits `outer`, centred
// in it (sizes rounded to the nearest pixel). Empty for a non-positive size.
VideoRect putCenter(const VideoRect& outer, int width, int height);

// The rectangle handed to the renderer's rotated copy and the angle of that
// copy (clockwise degrees about the rectangle's centre).
struct VideoPlacement {
    VideoRect destination;
    double angle = 0;
};

// Fitted and centred on a control of controlWidth x controlHeight, turned by
// `rotation` degrees: an odd number of quarter turns (rotation / 90, integer
// division) fits the picture's transposed size and hands over the unturned
// rectangle of that size centred in the control. `stretched` (the Miracast
// companion) covers the whole control and ignores the rotation.
VideoPlacement placePicture(int controlWidth, int controlHeight, int pictureWidth, int pictureHeight,
                            int rotation, bool stretched);

// The close icon at its own size in the control's top-right corner.
VideoRect closeIconRect(int controlWidth, int iconWidth, int iconHeight);
