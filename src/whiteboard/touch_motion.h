#pragma once
// One pointer track of the canvas view, from its pointer-down to the end of
// its pointer-up handling. Id 0 is the mouse (and the promoted primary touch
// contact). Shared between the view's track map and its handlers; UI thread.
#include "whiteboard/geometry.h"

#include <QPoint>

#include <cstdint>
#include <vector>

struct TouchMotion {
    int32_t id = 0;
    int64_t startTime = 0;     // ms, gettime()
    QPoint start;              // board pixels
    QPoint current;            // board pixels
    std::vector<PointF> points;   // page points of the path
    std::vector<PointF> anchors;  // page points: the shape tool's down and up points
    // The pen's outlines as CurveItem::updateOutlineTail keeps them (the
    // tapered pen's left and right outline in drawing order, or the stamp
    // positions in `left`).
    std::vector<PointF> left;
    std::vector<PointF> right;
    // How many of `points` the outlines have taken in: a move that added no
    // point must not add an outline entry.
    size_t outlined = 0;
    bool active = true;
};
