/*
 * Recognises two-finger pinches and pans from touch input. Each finger has a curve of positions
 * that stays in the map, marked as up, until all fingers have lifted. The second finger's landing
 * fixes the start distance and centre; later moves are measured against these, and the start
 * distance decides whether the gesture can be a pinch or a pan. Once one has started, the other is
 * shut out until the gesture ends.
 */
#include "whiteboard/gesture_detector.h"

#include <cmath>

namespace {

// The second finger must land less than this after the first, or no gesture is recognised.
constexpr uint32_t kLandingWindowMs = 300;
// Moves this soon after the first landing are recorded but not judged.
constexpr uint32_t kSettleMs = 120;
// Fingers that land farther apart than this can pinch; closer ones can pan.
constexpr int32_t kPinchStart = 96;
constexpr int32_t kPanMinimum = 12;
// The finger distance or the centre must change by more than this since the last report.
constexpr int32_t kStep = 16;

}  // namespace

// Returns -1 with fewer than two fingers down, as 0 is a real distance. Points (0, 0) and (30, 40)
// give 50.
int32_t GestureDetector::distance() const
{
    const GestureCurve* two[2] = {nullptr, nullptr};
    int found = 0;
    for (const auto& [id, c] : curves_) {
        if (c->up || c->points.empty())
            continue;
        two[found++] = c.get();
        if (found == 2)
            break;
    }
    if (found < 2)
        return -1;
    const PointF d = two[0]->points.back() - two[1]->points.back();
    return int32_t(std::sqrt(double(d.x) * d.x + double(d.y) * d.y));
}

// Leaves `c` unchanged when it returns false.
bool GestureDetector::centre(PointF& c) const
{
    const GestureCurve* two[2] = {nullptr, nullptr};
    int found = 0;
    for (const auto& [id, curve] : curves_) {
        if (curve->up || curve->points.empty())
            continue;
        two[found++] = curve.get();
        if (found == 2)
            break;
    }
    if (found < 2)
        return false;
    const PointF a = two[0]->points.back(), b = two[1]->points.back();
    c = {(a.x + b.x) / 2, (a.y + b.y) / 2};
    return true;
}

void GestureDetector::onTouchInputs(const TouchInput* inputs, int count)
{
    for (int i = 0; i < count; ++i) {
        const TouchInput& in = inputs[i];
        const PointF at(float(in.x / 100), float(in.y / 100));
        if (in.flags & TOUCH_DOWN) {
            auto c = std::make_shared<GestureCurve>();
            c->points = {at};
            c->id = in.id;
            c->time = in.time;
            c->primary = (in.flags & TOUCH_PRIMARY) != 0;
            curves_[in.id] = c;
            // Lifted fingers still count in the size, so a third entry changes none of the start
            // values.
            if (curves_.size() == 1) {
                firstDownTime_ = in.time;
            } else if (curves_.size() == 2) {
                lastDistance_ = startDistance_ = distance();
                PointF c2;
                if (centre(c2))
                    startCentre_ = panAnchor_ = c2;
                secondDownTime_ = in.time;
            }
        } else if (in.flags & TOUCH_UP) {
            if (auto it = curves_.find(in.id); it != curves_.end())
                it->second->up = true;
            bool allUp = true;
            for (const auto& [id, c] : curves_)
                allUp = allUp && c->up;
            if (allUp) {
                curves_.clear();
                // Taps and moves that started no gesture end silently.
                const bool signalled = panStarted_ || pinchStarted_;
                panStarted_ = pinchStarted_ = false;
                if (signalled)
                    end();
            }
        } else if ((in.flags & TOUCH_MOVE) && !curves_.empty()) {
            move(in, at);
        }
    }
}

void GestureDetector::move(const TouchInput& in, PointF at)
{
    if (auto it = curves_.find(in.id); it != curves_.end())
        it->second->points.push_back(at);
    // With landings at 1000 and 1250 ms the pair qualifies, and moves are judged from 1121 ms on.
    if (!(secondDownTime_ - firstDownTime_ < kLandingWindowMs && in.time - firstDownTime_ > kSettleMs))
        return;
    const int32_t d = distance();
    if (d < 0)
        return;
    // lastDistance_ advances only when a step is reported, so slow movement adds up: from 200, a
    // distance of 210 does nothing, and 217 reports a growing pinch.
    const int32_t delta = d - lastDistance_;
    if (startDistance_ > kPinchStart && !panStarted_ && (delta > kStep || delta < -kStep)) {
        if (!pinchStarted_) {
            // Taken once at the first step, so later steps of this pinch keep the same centre.
            centre(startCentre_);
            pinchStarted_ = true;
        }
        lastDistance_ = d;
        pinch(delta > 0, startCentre_);
        return;
    }
    PointF c;
    // Annotation mode stops pans only; pinches were handled above.
    if (annotationMode_ || !centre(c))
        return;
    const PointF moved = panAnchor_ - c;
    const int32_t m = int32_t(std::sqrt(double(moved.x) * moved.x + double(moved.y) * moved.y));
    if (startDistance_ > kPanMinimum && startDistance_ < kPinchStart && m > kStep && !pinchStarted_) {
        // The anchor moves with each report, but startCentre_ stays, so pan() receives the whole
        // way since landing, not just the last step.
        panAnchor_ = c;
        panStarted_ = true;
        pan(startCentre_, c);
    }
}

// Unlike the last finger's lift, this calls end() even when no gesture had started.
void GestureDetector::reset()
{
    pinchStarted_ = panStarted_ = false;
    curves_.clear();
    end();
}
