#pragma once
// A pointer path for the whiteboard benchmarks.
#include "whiteboard/geometry.h"

#include <cmath>
#include <random>

// A hand-drawn path: about 4 px per pointer event, turning gently, kept on
// the board by turning back at its edges.
class Wander {
public:
    explicit Wander(unsigned seed) : random_(seed)
    {
        at_ = {float(int(random_() % 1600) - 800), float(int(random_() % 800) - 400)};
        heading_ = float(random_() % 628) / 100;
    }
    PointF next()
    {
        const PointF p = at_;
        heading_ += float(int(random_() % 41) - 20) / 100;
        if (std::fabs(at_.x) > 900 || std::fabs(at_.y) > 500)
            heading_ = std::atan2(-at_.y, -at_.x);
        at_ = at_ + PointF(4 * std::cos(heading_), 4 * std::sin(heading_));
        return p;
    }

private:
    std::mt19937 random_;
    PointF at_;
    float heading_;
};
