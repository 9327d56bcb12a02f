#pragma once
// Where the photo wall draws a picture: pure functions of the picture size,
// the client size, the zoom and the pan. Sizes and rectangles in pixels.
#include <QRect>

// The zoom value of the fitted view (no zoom chosen yet).
constexpr double kPhotoZoomFit = -1.0;
// One zoom key's step.
constexpr double kPhotoZoomStep = 0.05;

// The rotate button: 72 x 72 at (8, clientHeight - 80).
constexpr int kRotateButtonSide = 72;
constexpr int kRotateButtonInset = 8;
QRect rotateButtonRect(int clientHeight);
// A press hits the button from x 8 to 80 and y ch - 80 to ch - 8, both ends included.
bool hitsRotateButton(int x, int y, int clientHeight);

// The scale that fits a w x h picture into the client area whole: the
// smaller of the two ratios, so the bounding dimension fills the area. 0
// for an empty picture or area.
double photoFitScale(int w, int h, int cw, int ch);

struct PhotoPlacement {
    bool fitted = true;  // the whole picture, scaled by the fit scale, centred
    QRect source;        // in picture pixels
    QRect destination;   // in client pixels
};

// The fitted view when zoom is the fit value or the zoomed picture would
// not cover the client area in both dimensions; otherwise the zoomed view:
// a cw / zoom x ch / zoom part about the pan point (fractions 0..1 of the
// picture), kept inside the picture, over the whole client area.
PhotoPlacement placePhoto(int w, int h, int cw, int ch, double zoom, double panX, double panY);

// The pan after a drag from `pressX` to `x` (likewise y) of a picture
// w x h shown at `zoom` (above 0): the picture follows the hand, the result
// clamped to 0..1.
double dragPan(int press, int now, int side, double zoom, double panAtPress);
