/*
 * Feeds hand-made touch batches to a GestureDetector and compares the signals it sends, in order,
 * with lists of short words. The table test runs a whole two-finger gesture per row through
 * twoFingers, with a new detector each time, so no state leaks between rows. The last test keeps
 * one detector through several batches, and its event list grows from check to check.
 */
#include "whiteboard/gesture_detector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records the detector's signals as text: "in@217", "out@..", "pan", "end".
struct Recorder {
    std::vector<std::string> events;
    std::vector<int> pinchDistances;
    // The slots capture this, so a Recorder must stay where it was built and be alive for each
    // signal the detector sends.
    explicit Recorder(GestureDetector& d)
    {
        d.pinch.connect([this](bool in, PointF) { events.push_back(in ? "in" : "out"); });
        d.pan.connect([this](PointF, PointF) { events.push_back("pan"); });
        d.end.connect([this] { events.push_back("end"); });
    }
};

// Positions are passed in hundredths of a pixel: 499.5 px becomes 49950, so the half-pixel steps
// of a spread survive the cast to int.
TouchInput at(int id, uint32_t flags, float x, float y, uint32_t t)
{
    return TouchInput{id, int(x * 100), int(y * 100), flags, t, false, 0, 0};
}

// Two fingers: the second lands `lag` ms after the first, `apart` px to
// its right; from 150 ms on they move in steps of 1 px every 10 ms, spreading
// (each finger half a step outwards) or moving together to the right.
std::vector<std::string> twoFingers(int apart, uint32_t lag, int steps, bool spread, bool annotation = false,
                                    std::vector<int>* pinchAt = nullptr)
{
    GestureDetector d(annotation);
    Recorder r(d);
    TouchInput down[] = {at(1, TOUCH_DOWN | TOUCH_PRIMARY, 500, 400, 1000)};
    d.onTouchInputs(down, 1);
    TouchInput second[] = {at(2, TOUCH_DOWN, 500.0f + float(apart), 400, 1000 + lag)};
    d.onTouchInputs(second, 1);
    for (int i = 1; i <= steps; ++i) {
        // Moves start after both fingers are down: a lag of 100 gives the first move at 1160 ms, a
        // lag of 400 at 1410 ms.
        const uint32_t t = 1000 + std::max<uint32_t>(lag, 150) + uint32_t(i) * 10;
        const float a = spread ? 500.0f - float(i) / 2 : 500.0f + float(i);
        const float b = spread ? 500.0f + float(apart) + float(i) / 2 : 500.0f + float(apart) + float(i);
        TouchInput moves[] = {at(1, TOUCH_MOVE, a, 400, t), at(2, TOUCH_MOVE, b, 400, t)};
        const size_t before = r.events.size();
        d.onTouchInputs(moves, 2);
        // The size check keeps an "in" from an earlier step from being counted again when this
        // batch sent nothing.
        if (pinchAt && r.events.size() > before && r.events.back() == "in")
            pinchAt->push_back(int(b - a));
    }
    TouchInput up[] = {at(1, TOUCH_UP, 0, 0, 5000), at(2, TOUCH_UP, 0, 0, 5000)};
    d.onTouchInputs(up, 2);
    return r.events;
}

using Events = std::vector<std::string>;

TEST(GestureDetector, PinchAndPanTable)
{
    std::vector<int> pinchAt;
    // Each step widens the gap by 1 px, so 60 steps reach 260. A pinch comes per 17 px gained; the
    // fourth would need 268.
    EXPECT_EQ(twoFingers(200, 100, 60, true, false, &pinchAt), (Events{"in", "in", "in", "end"}));
    EXPECT_EQ(pinchAt, (std::vector<int>{217, 234, 251}));
    EXPECT_EQ(twoFingers(200, 400, 60, true), Events{}) << "landing 400 ms apart";
    // The pair travels 40 px, which gives pans at 17 and 34 but not at 51.
    EXPECT_EQ(twoFingers(50, 100, 40, false), (Events{"pan", "pan", "end"})) << "a pan at each 17 px";
    EXPECT_EQ(twoFingers(96, 100, 60, true), Events{}) << "exactly 96 px apart";
    EXPECT_EQ(twoFingers(96, 100, 60, false), Events{});
    EXPECT_EQ(twoFingers(50, 100, 40, false, true), Events{}) << "no pan in annotation mode";
    EXPECT_EQ(twoFingers(200, 100, 60, true, true), (Events{"in", "in", "in", "end"})) << "pinch in annotation mode";
}

TEST(GestureDetector, OneFingerThirdFingerEarlyMovesAndReset)
{
    GestureDetector d;
    Recorder r(d);
    TouchInput one[] = {at(1, TOUCH_DOWN | TOUCH_PRIMARY, 100, 100, 0), at(1, TOUCH_MOVE, 300, 100, 200),
                        at(1, TOUCH_UP, 300, 100, 300)};
    d.onTouchInputs(one, 3);
    EXPECT_EQ(r.events, Events{}) << "one finger ends silently";

    // A third finger does not change the measured pair; moves before 120 ms
    // count for nothing.
    TouchInput three[] = {at(1, TOUCH_DOWN, 100, 100, 1000), at(2, TOUCH_DOWN, 300, 100, 1010),
                          at(3, TOUCH_DOWN, 400, 100, 1020), at(3, TOUCH_MOVE, 1500, 900, 1200)};
    d.onTouchInputs(three, 4);
    EXPECT_EQ(r.events, Events{});
    // The gap is 250 here, well over a 17 px gain, so only the time keeps this move silent.
    TouchInput early[] = {at(1, TOUCH_MOVE, 50, 100, 1100)};
    d.onTouchInputs(early, 1);
    EXPECT_EQ(r.events, Events{}) << "within 120 ms of the first touch-down";
    // The gain is measured from the 200 px at touch-down, not from the ignored 250. One jump of 51
    // px sends one "in", not three.
    TouchInput later[] = {at(1, TOUCH_MOVE, 49, 100, 1150)};
    d.onTouchInputs(later, 1);
    EXPECT_EQ(r.events, Events{"in"}) << "the first two's distance, now 251";
    d.reset();
    EXPECT_EQ(r.events, (Events{"in", "end"}));
    d.reset();
    EXPECT_EQ(r.events, (Events{"in", "end", "end"})) << "reset always ends";
}

}  // namespace
