/*
 * Computes where the photo wall's picture and its rotate button go, and how a drag moves the pan.
 * placePhoto chooses between the whole picture centred and a part filling the client area; dragPan
 * yields the pan that placePhoto takes. Nothing is stored between calls.
 */
#include "ui/tools/photo_wall_geometry.h"

#include <algorithm>

QRect rotateButtonRect(int clientHeight)
{
    return QRect(kRotateButtonInset, clientHeight - kRotateButtonSide - kRotateButtonInset, kRotateButtonSide,
                 kRotateButtonSide);
}

bool hitsRotateButton(int x, int y, int clientHeight)
{
    const int top = clientHeight - kRotateButtonSide - kRotateButtonInset;
    // Both ends count, so x 80 still hits although the drawn rectangle's last column is 79.
    return x >= kRotateButtonInset && x <= kRotateButtonInset + kRotateButtonSide && y >= top &&
           y <= top + kRotateButtonSide;
}

double photoFitScale(int w, int h, int cw, int ch)
{
    if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0)
        return 0.0;
    return std::min(static_cast<double>(cw) / w, static_cast<double>(ch) / h);
}

namespace {

// The start of a `part`-long window about `pan` x `side`, inside 0..side.
int zoomedStart(int side, double pan, int part)
{
    // Side 4000, pan 0.5 and part 1920 start at 1040. Pan 0.9 would start at 2640 and is held at
    // 2080, so the part ends at the picture's edge.
    int start = static_cast<int>(side * pan) - part / 2;
    if (start <= 0)
        start = 0;
    return std::min(start, side - part);
}

}  // namespace

PhotoPlacement placePhoto(int w, int h, int cw, int ch, double zoom, double panX, double panY)
{
    PhotoPlacement place;
    if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0)
        return place;
    // The fit value -1 fails the first test. A 1000 x 800 picture in 1920 x 1080 at zoom 1.9 is
    // 1900 wide and stays fitted; at 1.95 it covers, with a source of 984 x 553.
    const bool covers = zoom > 0 && static_cast<int>(w * zoom) >= cw && static_cast<int>(h * zoom) >= ch;
    if (!covers) {
        const double s = photoFitScale(w, h, cw, ch);
        place.source = QRect(0, 0, w, h);
        // A 2000 x 1000 picture in 1000 x 800 has scale 0.5 and lands at (0, 150) as 1000 x 500.
        place.destination = QRect(static_cast<int>((cw - w * s) * 0.5), static_cast<int>((ch - h * s) * 0.5),
                                  static_cast<int>(w * s), static_cast<int>(h * s));
        return place;
    }
    place.fitted = false;
    const int sw = static_cast<int>(cw / zoom);
    const int sh = static_cast<int>(ch / zoom);
    place.source = QRect(zoomedStart(w, panX, sw), zoomedStart(h, panY, sh), sw, sh);
    place.destination = QRect(0, 0, cw, ch);
    return place;
}

double dragPan(int press, int now, int side, double zoom, double panAtPress)
{
    if (side <= 0 || zoom <= 0)
        return panAtPress;
    // Side 4000 at zoom 0.5 is 2000 pixels on screen, so a drag of 200 to the left raises the pan
    // by 0.1.
    const double pan = (press - now) / (side * zoom) + panAtPress;
    if (pan <= 0)
        return 0.0;
    return std::min(pan, 1.0);
}
