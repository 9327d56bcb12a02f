#pragma once
// Cardinal splines as cubic Bezier segments, the curve the board's strokes
// are drawn with: a smooth curve through every given point whose tangent at
// a point is `tension` x (next - previous), the end points using their only
// neighbour. Any thread.
#include "whiteboard/geometry.h"

#include <QPainterPath>

#include <vector>

constexpr float kCardinalTension = 0.5f;

// Appends the curve through `points` to `path`: starts a new figure when
// `newFigure`, else joins the current figure with a straight line to the
// first point. Fewer than 2 points add nothing (a lone point is no curve).
void addCardinalCurve(QPainterPath& path, const std::vector<PointF>& points, bool newFigure,
                      float tension = kCardinalTension);
QPainterPath cardinalCurve(const std::vector<PointF>& points, float tension = kCardinalTension);
