#include "whiteboard/cardinal_spline.h"

namespace {

// The segment from points[i] to points[j] (j = i + 1 or i - 1): each end's
// tangent is tension x (its next - its previous) in the walking direction;
// an end point of the list is its own outer neighbour.
void addSegment(QPainterPath& path, const std::vector<PointF>& points, size_t i, size_t j, float tension)
{
    const size_t n = points.size();
    const bool forward = j > i;
    auto step = [&](size_t k, bool ahead) -> size_t {
        if (ahead == forward)
            return k + 1 < n ? k + 1 : k;
        return k > 0 ? k - 1 : k;
    };
    // A Hermite tangent m becomes the Bezier control point p +- m / 3.
    const float s = tension / 3;
    const PointF& p0 = points[i];
    const PointF& p1 = points[j];
    const PointF& before = points[step(i, false)];
    const PointF& after = points[step(j, true)];
    const PointF c1 = p0 + (p1 - before) * s;
    const PointF c2 = p1 - (after - p0) * s;
    path.cubicTo(c1.x, c1.y, c2.x, c2.y, p1.x, p1.y);
}

}  // namespace

void addCardinalCurve(QPainterPath& path, const std::vector<PointF>& points, bool newFigure, float tension)
{
    if (points.size() < 2)
        return;
    addCardinalPiece(path, points, 0, points.size() - 1, newFigure, tension);
}

void addCardinalPiece(QPainterPath& path, const std::vector<PointF>& points, size_t from, size_t to,
                      bool newFigure, float tension)
{
    if (newFigure)
        path.moveTo(points[from].x, points[from].y);
    else
        path.lineTo(points[from].x, points[from].y);
    for (size_t i = from; i != to; i = to > from ? i + 1 : i - 1)
        addSegment(path, points, i, to > from ? i + 1 : i - 1, tension);
}

QPainterPath cardinalCurve(const std::vector<PointF>& points, float tension)
{
    QPainterPath path;
    addCardinalCurve(path, points, true, tension);
    return path;
}
