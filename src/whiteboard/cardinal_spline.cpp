#include "whiteboard/cardinal_spline.h"

void addCardinalCurve(QPainterPath& path, const std::vector<PointF>& points, bool newFigure, float tension)
{
    const size_t n = points.size();
    if (n < 2)
        return;
    if (newFigure)
        path.moveTo(points[0].x, points[0].y);
    else
        path.lineTo(points[0].x, points[0].y);
    // A Hermite tangent m becomes the Bezier control point p +- m / 3.
    const float s = tension / 3;
    for (size_t i = 0; i + 1 < n; ++i) {
        const PointF& p0 = points[i];
        const PointF& p1 = points[i + 1];
        const PointF& before = points[i > 0 ? i - 1 : i];
        const PointF& after = points[i + 2 < n ? i + 2 : i + 1];
        const PointF c1 = p0 + (p1 - before) * s;
        const PointF c2 = p1 - (after - p0) * s;
        path.cubicTo(c1.x, c1.y, c2.x, c2.y, p1.x, p1.y);
    }
}

QPainterPath cardinalCurve(const std::vector<PointF>& points, float tension)
{
    QPainterPath path;
    addCardinalCurve(path, points, true, tension);
    return path;
}
