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

// Appends the part of the curve through `points` between points[from] and
// points[to] (from < to walks forward, from > to backward), with the tangents
// the whole curve has there, so that pieces drawn one by one trace exactly
// the curve drawn at once. Starts a new figure at points[from] when
// `newFigure`, else joins the current figure with a straight line. Indices
// must be valid; from == to adds only the start.
void addCardinalPiece(QPainterPath& path, const std::vector<PointF>& points, size_t from, size_t to,
                      bool newFigure, float tension = kCardinalTension);
