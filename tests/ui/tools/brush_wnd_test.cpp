/*
 * Tests the drawing window by feeding it pen points from a client, mouse events and touch events,
 * then reading back its frame, its stroke lists and the messages it broadcasts. The fixture stands
 * between the window and the system: monitor, screen picture, compositor state, clock and stored
 * pen size all come from its members, which a test may change while the window lives. Points
 * gather in a current stroke, which normally moves to the kept strokes when it ends. A window has
 * to be shown before it takes points, and showing it also settles the layer mode and the pen
 * width.
 */
#include "tools_fixture.h"
#include "ui/tools/brush_wnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr const char* kBrushState = "com.vantrel.tq.msg.MsgBrushState";
constexpr QRgb kVeilRaw = 0x14141414;  // 0x14FFFFFF premultiplied
constexpr QRgb kRed = 0xFFFF0000;

class BrushTest : public ::testing::Test {
protected:
    // The callbacks capture the fixture and read its members when called, so a change to
    // `screen_`, `compositing_` or `now_` reaches a window that already exists. Colour, tag and
    // client height are not set here; a test that needs them sets the controller's fields first.
    std::unique_ptr<BrushWnd> makeWindow()
    {
        BrushLinks links;
        links.broadcaster = &broadcaster_;
        links.controller = &controller_;
        links.flags = &flags_;
        links.penSize.read = [this] { return stored_; };
        links.penSize.write = [this](int size) { stored_ = size; };
        links.screen.monitorRect = [this] { return screenRect(screen_); };
        links.screen.grab = [this] { return patternPicture(screenRect(screen_).size()); };
        links.screen.compositing = [this] { return compositing_; };
        links.screen.nowMs = [this] { return now_; };
        return std::make_unique<BrushWnd>(std::move(links));
    }
    void SetUp() override { wnd_ = makeWindow(); }

    // A client's pen from `from` to `to` in `steps` moves.
    void remoteStroke(QPoint from, QPoint to, int steps = 4)
    {
        // The last two arguments mark the end and the start of a stroke. With 4 steps the pen
        // sends a start, three moves and an end, five points in all.
        wnd_->addPointerPoint(from.x(), from.y(), false, true);
        for (int i = 1; i < steps; ++i) {
            const QPoint p = from + (to - from) * i / steps;
            wnd_->addPointerPoint(p.x(), p.y(), false, false);
        }
        wnd_->addPointerPoint(to.x(), to.y(), true, false);
    }
    void mouse(QEvent::Type type, QPoint p)
    {
        // Qt reports the buttons still held after the event, so a release must carry none. A
        // release that still listed the left button would look like a drag.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, p, wnd_->mapToGlobal(p), Qt::LeftButton, held, Qt::NoModifier);
        // sendEvent delivers at once and straight to the window, so its effects can be checked on
        // the next line with no event loop and regardless of what covers the window.
        QApplication::sendEvent(wnd_.get(), &e);
    }
    void localStroke(QPoint from, QPoint to)
    {
        mouse(QEvent::MouseButtonPress, from);
        mouse(QEvent::MouseMove, (from + to) / 2);
        mouse(QEvent::MouseButtonRelease, to);
    }
    // Reads the stored value without undoing the premultiplied alpha, so the result can be
    // compared with kVeilRaw exactly.
    QRgb framePixel(int x, int y) const { return rawPixel(wnd_->frame(), x, y); }
    QRgb patternAt(int x, int y) const { return patternPicture(screenRect(screen_).size()).pixel(x, y); }
    // Covers the messages since `sent` was last cleared; tests clear it after show(true) when that
    // call's own 1 would be in the way.
    std::vector<int> brushStates() const
    {
        std::vector<int> out;
        for (const auto& s : broadcaster_.of(kBrushState))
            out.push_back(s.message["state"].asInt());
        return out;
    }

    FakeBroadcaster broadcaster_;
    FakeController controller_;
    ToolModeFlags flags_;
    int stored_ = 5;
    int screen_ = 0;
    bool compositing_ = true;
    // The window's clock in milliseconds. It moves only when a test sets it, so throttling does
    // not depend on how fast the test runs.
    int64_t now_ = 1000;
    // Declared last so that it is destroyed first: the window holds pointers to the broadcaster,
    // controller and flags above and must not outlive them.
    std::unique_ptr<BrushWnd> wnd_;
};

TEST_F(BrushTest, ColourAndWidthCommands)
{
    struct Case {
        const char* tag;
        int clientHeight;
        bool colour;  // setColor, else setPenSize
        int value;
        QRgb expectColour;
        int expectWidth;
        int expectStored;
        int widthAfterShow;
    };
    // For 720 lines a width of 4 becomes 4 * 1080 / 720 = 6. That value is not stored, so show
    // goes back to the stored 5. The width sent as 100 is stored unchanged and limited to 64 at
    // show, and 0 is raised to 1 there.
    const Case cases[] = {
        {"", 0, true, 0x0000FF, 0xFF0000FF, 5, 5, 5},
        {"win_mira", 0, true, 0x0000FF, 0xFFFF0000, 5, 5, 5},   // red and blue swapped
        {"", 0, false, 100, kRed, 100, 100, 64},                // stored as sent, clamped at show
        {"win_mira", 720, false, 4, kRed, 6, 5, 5},             // scaled to 1080, not stored
        {"win_mira", 0, false, 4, kRed, 4, 4, 4},               // no announced height: as sent
        {"", 0, false, 0, kRed, 0, 0, 1},
    };
    for (const Case& c : cases) {
        // A plain width command writes through to the store, so the value left by the case before
        // has to be reset.
        stored_ = 5;
        controller_.tag = c.tag;
        controller_.height = c.clientHeight;
        auto wnd = makeWindow();
        // Sent while hidden: kept for the show.
        if (c.colour)
            wnd->setColor(c.value);
        else
            wnd->setPenSize(c.value);
        EXPECT_EQ(wnd->color(), c.expectColour) << c.tag << " " << c.value;
        EXPECT_EQ(wnd->penSize(), c.expectWidth) << c.tag << " " << c.value;
        EXPECT_EQ(stored_, c.expectStored) << c.tag << " " << c.value;
        // Show reads the width from the store again but keeps the colour set while hidden.
        wnd->show(true);
        EXPECT_EQ(wnd->color(), c.expectColour) << c.tag << " " << c.value;
        EXPECT_EQ(wnd->penSize(), c.widthAfterShow) << c.tag << " " << c.value;
    }
}

TEST_F(BrushTest, TranslucentLayerVeilStrokeEraseAndIcon)
{
    wnd_->show(true);
    EXPECT_EQ(wnd_->layerMode(), LayerMode::translucent);
    EXPECT_TRUE(wnd_->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(wnd_->geometry(), screenRect(0));
    EXPECT_EQ(brushStates(), std::vector<int>{1});
    EXPECT_TRUE(flags_.brushShown.get());
    EXPECT_EQ(framePixel(960, 700), kVeilRaw);

    remoteStroke({100, 500}, {300, 500});
    EXPECT_EQ(wnd_->keptStrokes().size(), 1u);
    EXPECT_EQ(framePixel(200, 500), kRed);
    EXPECT_EQ(framePixel(200, 700), kVeilRaw);

    const QRect icon = wnd_->canvas().iconRect();
    EXPECT_EQ(icon, QRect(1920 - 50, 2, 48, 48));
    // Counts pixels that differ from the veil instead of comparing the artwork, so the icon may be
    // redrawn without breaking the test. More than 200 of its 2304 pixels must be painted.
    int iconPixels = 0;
    const QImage frame = wnd_->frame();
    for (int y = icon.top(); y <= icon.bottom(); ++y)
        for (int x = icon.left(); x <= icon.right(); ++x)
            iconPixels += rawPixel(frame, x, y) != kVeilRaw;
    EXPECT_GT(iconPixels, 200);

    // The path is a flat list of x, y pairs, here (100, 500), (200, 500) and (300, 500), followed
    // by the eraser's width.
    wnd_->erasePath({100, 500, 200, 500, 300, 500}, 20);
    wnd_->present();
    EXPECT_EQ(framePixel(200, 500), kVeilRaw);
    EXPECT_EQ(wnd_->keptStrokes().size(), 1u);  // the erase changes the picture only
}

TEST_F(BrushTest, NoIconForTheCompanionAndThinnestPenForWidthZero)
{
    controller_.tag = kMiracastTag;
    wnd_->show(true);
    const QRect icon = wnd_->canvas().iconRect();
    EXPECT_EQ(framePixel(icon.center().x(), icon.center().y()), kVeilRaw);

    controller_.tag.clear();
    wnd_->setPenSize(0);
    remoteStroke({100, 500}, {300, 500});
    // A one pixel line along y = 500 may have its smoothed coverage split between rows 499 and
    // 500, so the stronger of the two is tested. Row 503 must stay untouched, which shows that the
    // line is thin.
    const QRgb above = framePixel(200, 499), on = framePixel(200, 500);
    EXPECT_GT(std::max(qRed(above), qRed(on)), 100) << std::hex << above << " " << on;
    EXPECT_EQ(framePixel(200, 503), kVeilRaw);
}

TEST_F(BrushTest, OpaqueOverASnapshotWhenWideOrWithoutCompositor)
{
    struct Case {
        int screen;
        bool compositing;
    };
    // Each case has one reason alone for the opaque layer: monitor 1 with a compositor running,
    // then monitor 0 without one.
    for (const Case c : {Case{1, true}, Case{0, false}}) {
        screen_ = c.screen;
        compositing_ = c.compositing;
        wnd_ = makeWindow();
        wnd_->show(true);
        EXPECT_EQ(wnd_->layerMode(), LayerMode::opaque) << c.screen;
        EXPECT_FALSE(wnd_->testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_EQ(wnd_->geometry(), screenRect(c.screen));
        // The snapshot shows through unchanged: no veil is laid over it in this mode.
        EXPECT_EQ(framePixel(700, 300), patternAt(700, 300));
        remoteStroke({100, 500}, {300, 500});
        EXPECT_EQ(framePixel(200, 500), kRed);
        // The erase gives the snapshot back, not a dark veil.
        wnd_->erasePath({100, 500, 200, 500, 300, 500}, 20);
        EXPECT_EQ(framePixel(200, 500), patternAt(200, 500));
    }
    // A show with the compositor back makes the window translucent again.
    screen_ = 0;
    compositing_ = true;
    // The layer mode is chosen when the window is shown, so the restored compositor takes effect
    // only after a hide and a new show.
    wnd_->show(false);
    wnd_->show(true);
    EXPECT_EQ(wnd_->layerMode(), LayerMode::translucent);
    EXPECT_TRUE(wnd_->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(wnd_->isVisible());
}

TEST_F(BrushTest, CompanionTapSendsPointsAndClicksThenFades)
{
    controller_.tag = kMiracastTag;
    wnd_->show(true);
    // Drops the messages of the show, so that the indexes below count from the press.
    broadcaster_.sent.clear();
    mouse(QEvent::MouseButtonPress, {960, 540});
    mouse(QEvent::MouseButtonRelease, {964, 545});  // 6.4 px away: a tap
    // The release sends the end point and the first mouse event at once. Two more mouse events
    // follow later from the event loop, which has not run yet.
    ASSERT_EQ(broadcaster_.names(), (std::vector<std::string>{"add-point", "add-point", "mouse-event"}));
    const Json::Value& start = broadcaster_.sent[0].message;
    EXPECT_TRUE(start["start"].asBool());
    EXPECT_DOUBLE_EQ(start["x"].asDouble(), 0.5);
    EXPECT_DOUBLE_EQ(start["y"].asDouble(), 0.5);
    EXPECT_TRUE(broadcaster_.sent[1].message["fin"].asBool());
    // The click is sent at the release point, as a fraction of the monitor: 964 / 1920 and 545 /
    // 1080.
    const Json::Value& click = broadcaster_.sent[2].message;
    EXPECT_DOUBLE_EQ(click["x"].asDouble(), 964.0 / 1920);
    EXPECT_DOUBLE_EQ(click["y"].asDouble(), 545.0 / 1080);
    EXPECT_EQ(click["type"].asInt(), 0);
    EXPECT_EQ(click["mouseDelta"].asInt(), 0);
    // A stroke drawn for the companion is not kept; it lives on as the current stroke until it has
    // faded.
    EXPECT_TRUE(wnd_->keptStrokes().empty());

    // The stroke fades: 45 ticks of falling alpha, gone at the 46th.
    ASSERT_EQ(wnd_->currentStroke().points.size(), 2u);
    // The angle grows by 2 degrees a tick and alpha is the truncated cosine times 255: 255 on the
    // first tick, 8 on the 45th at 88 degrees. The 46th reaches 90, where the points are dropped
    // and the angle returns to 0. No event loop runs here, so the window's own timer cannot add
    // ticks.
    for (int tick = 0; tick < 45; ++tick) {
        wnd_->fadeTick();
        EXPECT_EQ(qAlpha(wnd_->color()), int(std::trunc(std::cos(tick * 2 * M_PI / 180) * 255))) << tick;
        EXPECT_EQ(wnd_->currentStroke().points.size(), 2u) << tick;
    }
    wnd_->fadeTick();
    EXPECT_TRUE(wnd_->currentStroke().points.empty());
    EXPECT_EQ(wnd_->fadeAngle(), 0);

    // Now the loop runs for the two remaining events. The 10 seconds are only an upper limit for a
    // slow machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return broadcaster_.of("mouse-event").size() >= 3; }, 10000));
    const auto clicks = broadcaster_.of("mouse-event");
    ASSERT_EQ(clicks.size(), 3u);
    const int events[] = {32769, 32770, 32772};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(clicks[i].message["event"].asInt(), events[i]);
    // The gaps are taken from the times the broadcaster recorded, so they hold even if this test
    // itself was delayed.
    for (int i = 1; i < 3; ++i)
        EXPECT_GE(clicks[i].at - clicks[i - 1].at, std::chrono::milliseconds(20));
}

TEST_F(BrushTest, CloseIconAnswersThePressNotTheRelease)
{
    struct Case {
        const char* tag;
        QPoint press;
        QPoint release;
        bool hides;
    };
    // The icon covers x 1870 to 1917 and y 2 to 49. So (1870, 2) and (1890, 49) hit it, and x =
    // 1918 is one pixel too far right.
    const Case cases[] = {
        {"", {1920 - 50, 2}, {500, 500}, true},         // top-left corner is inside
        {"", {500, 500}, {1920 - 30, 20}, false},
        {"", {1920 - 2, 20}, {1920 - 2, 20}, false},    // right edge is outside
        {"win_mira", {1920 - 30, 49}, {500, 500}, true},
    };
    for (const Case& c : cases) {
        controller_.tag = c.tag;
        wnd_ = makeWindow();
        wnd_->show(true);
        // Without the message from the show, a hide leaves exactly one state, 0, and a press
        // elsewhere leaves none.
        broadcaster_.sent.clear();
        mouse(QEvent::MouseButtonPress, c.press);
        mouse(QEvent::MouseButtonRelease, c.release);
        EXPECT_EQ(wnd_->isVisible(), !c.hides) << c.tag << c.press.x();
        EXPECT_EQ(flags_.brushShown.get(), !c.hides);
        EXPECT_EQ(brushStates(), c.hides ? std::vector<int>{0} : std::vector<int>{});
        // A non-empty tag adds a close-brush message to the hide, so that the companion hears of
        // it; with an empty tag none is sent.
        EXPECT_EQ(broadcaster_.of("close-brush").size(), c.hides && *c.tag ? 1u : 0u);
    }
}

TEST_F(BrushTest, RemotePointsThrottledLocalOnesNot)
{
    wnd_->show(true);
    wnd_->addPointerPoint(100, 100, false, true);
    // Counts start after the press, so the presents made by the show and the start point do not
    // matter.
    const int pressed = wnd_->presentCount();
    // Each pair is a clock time and the presents expected by then. 1030 is too soon after the
    // press at 1000; 1061 is shown; 1100 is only 39 ms after that and is held back; 1122 is 61 ms
    // after it and is shown.
    const std::pair<int64_t, int> moves[] = {{1030, 0}, {1061, 1}, {1100, 1}, {1122, 2}};
    for (const auto& [at, presents] : moves) {
        now_ = at;
        wnd_->addPointerPoint(100 + int(at - 1000), 100, false, false);
        EXPECT_EQ(wnd_->presentCount() - pressed, presents) << at;
    }
    // A point held back is shown once the interval has passed, without waiting for the next.
    now_ = 1150;
    // Only 28 ms after the last present, so it is held back. The clock stays at 1150, so the
    // present awaited below must come from the window's own timer.
    wnd_->addPointerPoint(250, 100, false, false);
    EXPECT_EQ(wnd_->presentCount() - pressed, 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return wnd_->presentCount() - pressed >= 3; }, 10000));
    EXPECT_EQ(wnd_->presentCount() - pressed, 3);
    // The end of a stroke is presented at once, whatever the interval says.
    wnd_->addPointerPoint(300, 100, true, false);
    EXPECT_EQ(wnd_->presentCount() - pressed, 4);

    // The player's points are presented by the player.
    wnd_->addPointerPoint(100, 300, false, true);
    const int begun = wnd_->presentCount();
    // appendPoint only adds to the stroke. The caller decides when to present, so the count stays
    // the same.
    wnd_->appendPoint(150, 300);
    wnd_->appendPoint(200, 300);
    EXPECT_EQ(wnd_->presentCount(), begun);
    wnd_->commitStroke(250, 300);
    // The earlier remote stroke and this one. The four points are the start at 100, the two
    // appended and the 250 given to commitStroke.
    EXPECT_EQ(wnd_->keptStrokes().size(), 2u);
    EXPECT_EQ(wnd_->keptStrokes().back().points.size(), 4u);

    // Local points at once, each repainting only around the new piece.
    mouse(QEvent::MouseButtonPress, {500, 500});
    const int local = wnd_->presentCount();
    mouse(QEvent::MouseMove, {510, 500});
    mouse(QEvent::MouseMove, {520, 500});
    // The fake clock has not moved between the two moves, so a throttled path would have presented
    // less often.
    EXPECT_EQ(wnd_->presentCount() - local, 2);
    const QRect changed = wnd_->lastPresentRect();
    EXPECT_TRUE(changed.contains(515, 500));
    EXPECT_LT(changed.width(), 60);
    mouse(QEvent::MouseButtonRelease, {530, 500});
    EXPECT_EQ(framePixel(515, 500), kRed);

    // Hidden: a client's point changes nothing.
    wnd_->show(false);
    const int hidden = wnd_->presentCount();
    // Even a start point is ignored while hidden, so no stroke is left waiting for the next show.
    wnd_->addPointerPoint(700, 700, false, true);
    EXPECT_EQ(wnd_->presentCount(), hidden);
    EXPECT_TRUE(wnd_->currentStroke().points.empty());
}

// 80 000 points of a client's pen, in one stroke and in short strokes: the
// points held stay within their bounds, and the line is drawn whole.
TEST_F(BrushTest, AClientsPenPointsAreBounded)
{
    wnd_->show(true);
    // Each stroke counts as its points plus one, so a great many tiny strokes also use up the
    // bound: 40 000 strokes of two points would come to 120 000.
    auto keptPoints = [&] {
        size_t n = 0;
        for (const Stroke& s : wnd_->keptStrokes())
            n += s.points.size() + 1;
        return n;
    };
    // One stroke back and forth along a row, 80 000 points.
    wnd_->addPointerPoint(100, 200, false, true);
    size_t mostHeld = 0;
    for (int i = 1; i < 80000; ++i) {
        // Sweeps between x = 100 and 499, turning every 400 points: i = 399 and i = 400 both give
        // 499, then 401 gives 498.
        const int x = 100 + (i / 400 % 2 == 0 ? i % 400 : 399 - i % 400);
        wnd_->addPointerPoint(x, 200, false, false);
        mostHeld = std::max(mostHeld, wnd_->currentStroke().points.size());
        // Checked after each point, as a long stroke may add to the kept ones before the pen is
        // lifted.
        ASSERT_LE(keptPoints(), BrushWnd::kMaxKeptPoints) << "after point " << i;
    }
    wnd_->addPointerPoint(300, 200, true, false);
    EXPECT_LE(mostHeld, BrushWnd::kMaxStrokePoints);
    EXPECT_TRUE(wnd_->currentStroke().points.empty());
    // Its pieces join: every pixel of the row is drawn.
    for (int x = 100; x < 500; x += 7)
        EXPECT_EQ(framePixel(x, 200), kRed) << x;

    // 40 000 strokes of two points each.
    for (int i = 0; i < 40000; ++i) {
        wnd_->addPointerPoint(100 + i % 800, 400, false, true);
        wnd_->addPointerPoint(101 + i % 800, 401, true, false);
    }
    EXPECT_LE(keptPoints(), BrushWnd::kMaxKeptPoints);
    EXPECT_EQ(framePixel(500, 400), kRed);
    // The newest strokes are the ones still listed.
    ASSERT_FALSE(wnd_->keptStrokes().empty());
    // The last stroke has i = 39999, and 39999 % 800 is 799, so it starts at x = 899. Finding it
    // at the back shows that room was made by dropping older strokes.
    EXPECT_EQ(wnd_->keptStrokes().back().points.front(), QPoint(100 + 39999 % 800, 400));
    wnd_->clear();
    EXPECT_TRUE(wnd_->keptStrokes().empty());
}

TEST_F(BrushTest, RemotePenDownKeepsTheMouseFromDrawingAndHideLiftsIt)
{
    wnd_->show(true);
    // Stands for a client's pen being down. While it is set, mouse strokes are neither kept nor
    // drawn.
    flags_.remotePenDown.set(true);
    localStroke({500, 500}, {600, 500});
    EXPECT_TRUE(wnd_->keptStrokes().empty());
    EXPECT_EQ(framePixel(550, 500), kVeilRaw);
    wnd_->show(false);
    // Hiding resets the flag; if it stayed set, the mouse would still be locked out at the next
    // show.
    EXPECT_FALSE(flags_.remotePenDown.get());
    EXPECT_FALSE(flags_.brushShown.get());
}

TEST_F(BrushTest, TouchDrawsAndSendsPointsAndHoldsTheMouseOff)
{
    wnd_->show(true);
    broadcaster_.sent.clear();
    // The test owns the device it makes (its destructor unregisters it).
    const std::unique_ptr<QPointingDevice> owned(QTest::createTouchDevice());
    QPointingDevice* device = owned.get();
    // Each statement sends one touch event when its temporary is destroyed, so contacts chained in
    // one statement arrive together.
    QTest::touchEvent(wnd_.get(), device).press(0, QPoint(300, 300));
    QTest::touchEvent(wnd_.get(), device).move(0, QPoint(350, 300)).press(1, QPoint(800, 800));
    QTest::touchEvent(wnd_.get(), device).move(0, QPoint(380, 300)).move(1, QPoint(900, 800));
    // The second finger is still down and must be listed as stationary while the first one lifts.
    QTest::touchEvent(wnd_.get(), device).release(0, QPoint(400, 300)).stationary(1);
    QTest::touchEvent(wnd_.get(), device).release(1, QPoint(900, 800));
    const auto points = broadcaster_.of("add-point");
    // The first finger's press at 300, moves to 350 and 380, and release at 400 make the four
    // points. The second finger adds none, and its later release does not end another stroke.
    ASSERT_EQ(points.size(), 4u) << "only the first contact counts";
    EXPECT_TRUE(points.front().message["start"].asBool());
    EXPECT_TRUE(points.back().message["fin"].asBool());
    EXPECT_DOUBLE_EQ(points.back().message["x"].asDouble(), 400.0 / 1920);
    ASSERT_EQ(wnd_->keptStrokes().size(), 1u);
    EXPECT_EQ(wnd_->keptStrokes()[0].points.size(), 4u);
    EXPECT_TRUE(wnd_->touchMode());

    // Right after the touch, before timer 103 has run: no mouse stroke.
    localStroke({500, 600}, {700, 600});
    EXPECT_EQ(wnd_->keptStrokes().size(), 1u);
    // Touch mode ends by a timer, so the event loop has to run. The same mouse stroke that was
    // ignored above is then kept.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !wnd_->touchMode(); }, 30000));
    localStroke({500, 600}, {700, 600});
    EXPECT_EQ(wnd_->keptStrokes().size(), 2u);
}

}  // namespace
