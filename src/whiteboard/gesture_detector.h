#pragma once
// Two-finger pinch and two-finger pan from raw touch contacts. Two contacts
// that land within 300 ms more than 96 px apart pinch one step per 16 px of
// distance change; landing 12 to 96 px apart they pan, one move per 16 px of
// centre motion. Nothing is recognised in the first 120 ms; a gesture is
// pinch or pan, never both. The canvas view owns one and feeds it every
// touch batch. UI thread only; signals are raised synchronously from
// onTouchInputs and reset. No Qt.
#include "whiteboard/geometry.h"
#include "whiteboard/touch_input.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct GestureCurve {
    std::vector<PointF> points;  // integer board pixels
    int32_t id = 0;
    uint32_t time = 0;  // of its touch-down
    bool primary = false;
    bool up = false;
};

class GestureDetector {
public:
    // In annotation mode no pan is recognised.
    explicit GestureDetector(bool annotationMode = false) : annotationMode_(annotationMode) {}
    virtual ~GestureDetector() = default;

    void setAnnotationMode(bool on) { annotationMode_ = on; }
    void onTouchInputs(const TouchInput* inputs, int count);
    // Forgets the gesture and raises `end`, whatever was under way.
    void reset();

    // (zoomIn, centre in board pixels)
    boost::signals2::signal<void(bool, PointF)> pinch;
    // (centre at the second touch-down, current centre), board pixels
    boost::signals2::signal<void(PointF, PointF)> pan;
    // After a gesture that raised pinch or pan, when every contact is up.
    boost::signals2::signal<void()> end;

private:
    // Over the first two contacts still down, in id order; -1 / false when
    // fewer than two are down.
    int32_t distance() const;
    bool centre(PointF& c) const;
    void move(const TouchInput& in, PointF at);

    bool annotationMode_;
    bool pinchStarted_ = false;
    bool panStarted_ = false;
    std::map<int32_t, std::shared_ptr<GestureCurve>> curves_;
    int32_t lastDistance_ = 0;
    int32_t startDistance_ = 0;
    PointF startCentre_;
    PointF panAnchor_;
    uint32_t firstDownTime_ = 0;
    uint32_t secondDownTime_ = 0;
};
