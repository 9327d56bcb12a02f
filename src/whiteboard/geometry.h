#pragma once
// Plain geometry of the board's document model: 32-bit float points and
// rectangles in page coordinates (board pixels at zoom 1, origin at the board
// centre, y down). Value types, any thread.
#include <cmath>

struct PointF {
    float x = 0;
    float y = 0;

    PointF() = default;
    PointF(float x_, float y_) : x(x_), y(y_) {}
    PointF operator+(PointF o) const { return {x + o.x, y + o.y}; }
    PointF operator-(PointF o) const { return {x - o.x, y - o.y}; }
    PointF operator*(float s) const { return {x * s, y * s}; }
    bool operator==(const PointF&) const = default;
};

inline float length(PointF p) { return std::sqrt(p.x * p.x + p.y * p.y); }

// A rectangle (x, y, width, height); a point is inside when x is in
// [left, left + width) and y in [top, top + height).
struct RectF {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    RectF() = default;
    RectF(float x_, float y_, float w, float h) : x(x_), y(y_), width(w), height(h) {}
    float right() const { return x + width; }
    float bottom() const { return y + height; }
    PointF centre() const { return {x + width / 2, y + height / 2}; }
    bool contains(PointF p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    bool operator==(const RectF&) const = default;
};

// pi as the item geometry uses it for degrees <-> radians.
constexpr float kItemPi = 3.1415926f;
