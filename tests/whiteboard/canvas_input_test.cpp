/*
 * Feeds mouse, touch, stylus and key events to a shown board view, mostly through Qt's
 * window-system interface, and reads the result from the page's items and the view's state. The
 * view is 800 x 600 at zoom 1, with page point (0, 0) at pixel (400, 300). Gestures are timed by a
 * fake clock that tests move by hand between touch batches. The end of palm mode depends on a real
 * timer instead, so tests wait for it in the event loop.
 */
#include "canvas_test_support.h"

#include "whiteboard/canvas_messages.h"

#include <QPointingDevice>
#include <QTest>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

namespace {

using Wsi = QWindowSystemInterface;

// A touch screen that reports contact areas, registered before any view;
// the application owns it.
const QPointingDevice* touchScreen()
{
    // The static runs the registration once per process, however many tests ask for the device. It
    // takes up to 10 contacts and has no buttons.
    static QPointingDevice* device = [] {
        auto* d = new QPointingDevice("test touch screen", 4711, QInputDevice::DeviceType::TouchScreen,
                                      QPointingDevice::PointerType::Finger,
                                      QInputDevice::Capability::Position | QInputDevice::Capability::Area, 10, 0);
        Wsi::registerInputDevice(d);
        return d;
    }();
    return device;
}

struct Contact {
    int id;
    QPointF at;       // view pixels
    QSizeF size;      // contact diameters
    QEventPoint::State state;
};

// A shown 800 x 600 board on a fake clock.
class CanvasInput : public ::testing::Test {
protected:
    CanvasInput()
    {
        touchScreen();
        view = std::make_unique<TestView>(ctx, &parent);
        parent.resize(800, 600);
        view->resize(800, 600);
        view->setPage(&page, false);
        view->setClock([this] { return clock; });
        parent.show();
        view->frame();
        // The window handle exists only once the parent has been shown, so it is read last.
        window = parent.windowHandle();
    }

    // Turns a page point into a view pixel for the default viewport: (-100, 0) becomes (300, 300).
    // After a zoom or pan the same pixel lies over another page point.
    QPoint at(float pageX, float pageY) const { return QPoint(int(pageX) + 400, int(pageY) + 300); }
    void click(QPoint p)
    {
        QTest::mousePress(window, Qt::LeftButton, {}, p);
        QTest::mouseRelease(window, Qt::LeftButton, {}, p);
    }
    // Ten moves in equal steps, the tenth landing on b, so the release adds no jump.
    void drag(QPoint a, QPoint b)
    {
        QTest::mousePress(window, Qt::LeftButton, {}, a);
        for (int i = 1; i <= 10; ++i)
            QTest::mouseMove(window, a + (b - a) * i / 10);
        QTest::mouseRelease(window, Qt::LeftButton, {}, b);
    }
    // One touch batch at the fake clock's time.
    void touch(const std::vector<Contact>& contacts)
    {
        QList<Wsi::TouchPoint> points;
        for (const Contact& c : contacts) {
            Wsi::TouchPoint p;
            p.id = c.id;
            p.state = c.state;
            // Qt expects touch positions in screen coordinates. toPoint rounds to whole pixels
            // first, so 205.1 and 205.4 both arrive as 205.
            const QPointF global = window->mapToGlobal(c.at.toPoint());
            p.area = QRectF(QPointF(0, 0), c.size);
            p.area.moveCenter(global);
            p.normalPosition = QPointF(global.x() / 800, global.y() / 600);
            p.pressure = c.state == QEventPoint::Released ? 0 : 1;
            points.push_back(p);
        }
        // Delivered synchronously: the view has handled the batch when this returns. The timestamp
        // is the fake clock, so the event and the view agree on the time.
        Wsi::handleTouchEvent<Wsi::SynchronousDelivery>(window, ulong(clock), touchScreen(), points);
    }
    int erasers() const
    {
        int n = 0;
        for (GraphicsItem* i : page.items())
            n += i->hasFlag(ItemFlag::ERASER_STROKE);
        return n;
    }

    // The order of these members matters. The application must exist before any widget, and the
    // view is destroyed before the page, parent and context it was given.
    WidgetApp app;
    BoardContext ctx = makeContext(800, 600);
    RecordingParent parent;
    GraphicsPage page{&ctx};
    std::unique_ptr<TestView> view;
    QWindow* window = nullptr;
    int64_t clock = 100000;
    ScratchFolder folder;
};

TEST_F(CanvasInput, DoubleClickRemovesTheDotAndResetsZoom)
{
    EXPECT_TRUE(view->touchCapable());
    click(at(0, 0));
    ASSERT_EQ(page.items().size(), 1u) << "a click draws a dot";
    page.undo();
    // Half the default width and height, which is zoom 2. The double click must bring back the
    // default.
    view->setViewport(-100, -100, 400, 300);
    QTest::mouseDClick(window, Qt::LeftButton, {}, at(50, 50));
    EXPECT_TRUE(page.items().empty()) << "one dot from the first click, undone by the second";
    EXPECT_EQ(page.historyCount(), 2);
    EXPECT_EQ(view->viewport(), RectF(-400, -300, 800, 600));

    QTest::mouseRelease(window, Qt::LeftButton, {}, at(10, 10));
    EXPECT_TRUE(page.items().empty()) << "a release without a press draws nothing";
}

// A move that lands on the same page point adds no outline entry, so the
// live outline stays one entry per point.
TEST_F(CanvasInput, MovesWithoutANewPointLeaveTheOutlineAlone)
{
    // Touch positions within one board pixel give the same page point.
    touch({{1, {200, 200}, {10, 10}, QEventPoint::Pressed}});
    for (int i = 1; i <= 20; ++i) {
        touch({{1, {200.0 + 5 * i + 0.1, 200}, {10, 10}, QEventPoint::Updated}});
        touch({{1, {200.0 + 5 * i + 0.4, 200}, {10, 10}, QEventPoint::Updated}});
    }
    const auto track = view->motion(0);
    ASSERT_NE(track, nullptr);
    // The press gives one point and each of the 20 pairs one more. Counting every move would give
    // 41.
    EXPECT_EQ(track->points.size(), 21u);
    EXPECT_EQ(track->left.size(), track->points.size());
    touch({{1, {300, 200}, {10, 10}, QEventPoint::Released}});
    EXPECT_EQ(page.items().size(), 1u);
}

TEST_F(CanvasInput, SelectRaisesTheGrabbedItemAndKeepsTheOthersOrder)
{
    // Pictures A (lower) over x -100..20, B (upper) over x -20..100.
    struct Case {
        // A press at x -80 is over A alone. At x 0 the pictures overlap, and the upper one, B,
        // must win.
        float pressX;
        bool expectA;
    } cases[] = {{-80, true}, {0, false}};
    for (const Case& c : cases) {
        page.clearAll();
        auto* a = page.addItem(solidPicture(page, folder, 0xFFFF0000, 120, 80, {-100, -40, 120, 80}));
        auto* b = page.addItem(solidPicture(page, folder, 0xFF0000FF, 120, 80, {-20, -40, 120, 80}));
        auto* ink = page.addItem(makeStroke(page, line({-150, 0}, {150, 0}, 10), PEN_TAPERED, 0xFF00FF00, 30));
        auto* eraser = page.addItem(makeStroke(page, line({-60, -60}, {-60, 60}, 10), PEN_ERASER, 0, 20));
        view->setTool(TOOL_SELECT, true);
        // y -30 lies inside both pictures but clear of the ink, which is 30 wide around y 0, so
        // the press can't land on the stroke.
        click(at(c.pressX, -30));
        GraphicsItem* grabbed = c.expectA ? a : b;
        EXPECT_TRUE(grabbed->isSelected()) << c.pressX;
        EXPECT_EQ(page.items().back(), grabbed);
        GraphicsPage::ItemList rest(page.items().begin(), page.items().end() - 1);
        GraphicsPage::ItemList expected = c.expectA ? GraphicsPage::ItemList{b, ink, eraser}
                                                    : GraphicsPage::ItemList{a, ink, eraser};
        EXPECT_EQ(rest, expected) << "the eraser stroke stays above the ink it erased";
        view->setTool(TOOL_PEN, true);
        // Pixel (340, 300) is page point (-60, 0), where the eraser crosses the ink. B begins at x
        // -20, so A shows there whichever picture was raised.
        EXPECT_TRUE(pixelNear(view->frame(), 400 - 60, 300, 0xFFFF0000)) << "the hole shows picture A";
    }
}

// One row of the palm table. A single contact lands when secondAtX is 0. Otherwise a fingertip
// lands first and the large contact follows, and both such rows must give no palm: one is too far
// away, the other too late.
struct PalmCase {
    const char* name;
    QSizeF contact;
    float eraserWidth;  // 0: no palm
    float secondAtX;    // > 0: a second finger this far away
    int64_t delayMs;    // after the primary touch-down
};

TEST_F(CanvasInput, PalmTable)
{
    const PalmCase cases[] = {
        {"150 x 60", {150, 60}, 216, 0, 0}, {"90 x 60", {90, 60}, 144, 0, 0},
        {"70 x 60", {70, 60}, 72, 0, 0},    {"60 x 60", {60, 60}, 0, 0, 0},
        {"spread", {150, 60}, 0, 250, 50}, {"at 300 ms", {150, 60}, 0, 40, 300},
    };
    int id = 1;
    for (const PalmCase& c : cases) {
        const QPointF p(300, 300);
        std::vector<Contact> down;
        if (c.secondAtX > 0) {
            touch({{id, p, {10, 10}, QEventPoint::Pressed}});
            clock += c.delayMs;
            // A batch lists every contact that is down, so the first finger is repeated as
            // stationary.
            down = {{id, p, {10, 10}, QEventPoint::Stationary}, {id + 1, p + QPointF(c.secondAtX, 0), c.contact, QEventPoint::Pressed}};
        } else {
            down = {{id, p, c.contact, QEventPoint::Pressed}};
        }
        touch(down);
        EXPECT_EQ(view->palmMode(), c.eraserWidth > 0) << c.name;
        if (c.eraserWidth > 0) {
            // The factor is relative to a width of 144: 1.5 gives 216, 1 gives 144 and 0.5 gives
            // 72.
            EXPECT_FLOAT_EQ(view->eraserFactor() * 144, c.eraserWidth) << c.name;
        }
        std::vector<Contact> up;
        for (Contact k : down) {
            k.state = QEventPoint::Released;
            up.push_back(k);
        }
        touch(up);
        // Palm mode outlasts the lift until its timer ends it. The next row must not start before
        // that, or it would count as the same palm.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !view->palmMode(); }, 20000)) << c.name;
        // A row uses up to two ids, so the next one starts with fresh contacts.
        id += 2;
        clock += 1000;
    }
}

TEST_F(CanvasInput, PalmLiftedAndLandedAgainMakesOneEraserThenThePen)
{
    // Starts from another tool, so that the pen at the end is shown to be an effect of the palm.
    view->setTool(TOOL_SELECT, true);
    touch({{1, {300, 300}, {150, 60}, QEventPoint::Pressed}});
    touch({{1, {340, 300}, {150, 60}, QEventPoint::Updated}});
    touch({{1, {340, 300}, {150, 60}, QEventPoint::Released}});
    // The lift is handled; the palm lands again before the end timer could
    // run (timers run only in the event loop, however slow the machine).
    QCoreApplication::sendPostedEvents();
    clock += 50;
    touch({{2, {360, 320}, {150, 60}, QEventPoint::Pressed}});
    touch({{2, {400, 320}, {150, 60}, QEventPoint::Released}});
    EXPECT_TRUE(view->palmMode());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->palmMode(); }, 20000));
    // The second landing came while palm mode was still on, so it carries on the erasing and makes
    // no second eraser stroke.
    EXPECT_EQ(erasers(), 1);
    EXPECT_EQ(view->tool(), TOOL_PEN);
    EXPECT_TRUE(page.canUndo()) << "erasing is undoable";
}

// Two fingers 100 px apart pinch; a palm lands between them.
TEST_F(CanvasInput, PalmDuringAPinchLeavesMouseInputWorking)
{
    touch({{1, {300, 300}, {10, 10}, QEventPoint::Pressed}});
    clock += 50;
    touch({{1, {300, 300}, {10, 10}, QEventPoint::Stationary}, {2, {400, 300}, {10, 10}, QEventPoint::Pressed}});
    for (int i = 1; i <= 8; ++i) {
        clock += 20;
        // The fingers move apart by 6 pixels a step, from 100 to 148, which makes the gesture a
        // zoom.
        touch({{1, {300.0 - 3 * i, 300}, {10, 10}, QEventPoint::Updated},
               {2, {400.0 + 3 * i, 300}, {10, 10}, QEventPoint::Updated}});
    }
    ASSERT_TRUE(view->zooming());
    touch({{1, {276, 300}, {10, 10}, QEventPoint::Stationary}, {2, {424, 300}, {10, 10}, QEventPoint::Stationary},
           {3, {350, 320}, {150, 60}, QEventPoint::Pressed}});
    // The palm takes over from the running pinch: the two modes are never on together here.
    EXPECT_TRUE(view->palmMode());
    EXPECT_FALSE(view->zooming());
    touch({{1, {276, 300}, {10, 10}, QEventPoint::Released}, {2, {424, 300}, {10, 10}, QEventPoint::Released},
           {3, {350, 320}, {150, 60}, QEventPoint::Released}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->palmMode(); }, 20000));
    // Counted now, because the check is about the one stroke the mouse adds and not about what the
    // gesture left on the page.
    const size_t before = page.items().size();
    clock += 5000;
    drag(at(-100, 100), at(100, 100));
    EXPECT_EQ(page.items().size(), before + 1) << "the mouse draws again";
}

TEST_F(CanvasInput, PinchStaysWithinZoomOneToTwoAndKeepsItsCentre)
{
    // Halfway between the fingers at 250 and 550. They move symmetrically, so the page point under
    // it should stay in place.
    const QPoint centre(400, 300);
    const PointF under = view->boardToPage(centre);
    touch({{1, {250, 300}, {10, 10}, QEventPoint::Pressed}});
    clock += 50;
    touch({{1, {250, 300}, {10, 10}, QEventPoint::Stationary}, {2, {550, 300}, {10, 10}, QEventPoint::Pressed}});
    for (int i = 1; i <= 60; ++i) {  // spread by 600 px: 35 steps, clamped at 2
        clock += 20;
        touch({{1, {250.0 - 5 * i, 300}, {10, 10}, QEventPoint::Updated},
               {2, {550.0 + 5 * i, 300}, {10, 10}, QEventPoint::Updated}});
    }
    EXPECT_FLOAT_EQ(view->zoom(), 2.0f);
    touch({{1, {-50, 300}, {10, 10}, QEventPoint::Released}, {2, {850, 300}, {10, 10}, QEventPoint::Released}});
    EXPECT_FALSE(view->zooming());
    // Zoom 2 shows half of the board's 800 units.
    EXPECT_FLOAT_EQ(view->viewport().width, 400);
    // The centre is taken from whole board pixels of the contacts.
    const PointF after = view->boardToPage(centre);
    EXPECT_NEAR(after.x, under.x, 2);
    EXPECT_NEAR(after.y, under.y, 2);

    // Shrinking far: never below zoom 1.
    clock += 1000;
    touch({{3, {0, 300}, {10, 10}, QEventPoint::Pressed}});
    clock += 50;
    touch({{3, {0, 300}, {10, 10}, QEventPoint::Stationary}, {4, {800, 300}, {10, 10}, QEventPoint::Pressed}});
    // The fingers close in from 800 to 100 pixels apart, far more than is needed to get from zoom
    // 2 back to 1, so the lower limit is really reached.
    for (int i = 1; i <= 70; ++i) {
        clock += 20;
        touch({{3, {5.0 * i, 300}, {10, 10}, QEventPoint::Updated}, {4, {800.0 - 5 * i, 300}, {10, 10}, QEventPoint::Updated}});
    }
    EXPECT_FLOAT_EQ(view->zoom(), 1.0f);
    touch({{3, {350, 300}, {10, 10}, QEventPoint::Released}, {4, {450, 300}, {10, 10}, QEventPoint::Released}});
}

TEST_F(CanvasInput, PanToolAndTwoFingerPan)
{
    view->setViewport(-200, -150, 400, 300);  // zoom 2
    view->setTool(TOOL_PAN, false);
    drag(QPoint(400, 300), QPoint(450, 300));
    EXPECT_FLOAT_EQ(view->viewport().x, -250) << "50 board px move the page 50 units: twice as far at zoom 2";

    view->setTool(TOOL_PEN, false);
    view->resetViewport();
    touch({{1, {300, 300}, {10, 10}, QEventPoint::Pressed}});
    clock += 50;
    // The fingers stay 50 pixels apart through all the moves, so the gesture becomes a pan and not
    // a zoom.
    touch({{1, {300, 300}, {10, 10}, QEventPoint::Stationary}, {2, {350, 300}, {10, 10}, QEventPoint::Pressed}});
    for (int i = 1; i <= 40; ++i) {
        clock += 20;
        touch({{1, {300.0 + i, 300}, {10, 10}, QEventPoint::Updated}, {2, {350.0 + i, 300}, {10, 10}, QEventPoint::Updated}});
    }
    EXPECT_TRUE(view->panning());
    EXPECT_NEAR(view->viewport().x, -400 - 34, 0.5) << "the page follows the fingers (last move at 34 px)";
    touch({{1, {340, 300}, {10, 10}, QEventPoint::Released}, {2, {390, 300}, {10, 10}, QEventPoint::Released}});
    EXPECT_FALSE(view->panning());
    EXPECT_EQ(view->tool(), TOOL_PEN) << "a gesture ends at the pen";
    EXPECT_TRUE(page.items().empty()) << "the fingers drew nothing";
}

TEST_F(CanvasInput, TouchDrawsOnlyOneSecondAfterTheStylusLeft)
{
    // Each stroke ends by moving the clock on a second. Stroke 2 therefore starts 500 ms after the
    // stylus left, and stroke 3 at 1500 ms.
    auto stroke = [this](int id) {
        touch({{id, {200, 200}, {10, 10}, QEventPoint::Pressed}});
        for (int i = 1; i <= 10; ++i)
            touch({{id, {200.0 + 10 * i, 200}, {10, 10}, QEventPoint::Updated}});
        touch({{id, {300, 200}, {10, 10}, QEventPoint::Released}});
        clock += 1000;
    };
    const int stylus = int(QInputDevice::DeviceType::Stylus), pen = int(QPointingDevice::PointerType::Pen);
    Wsi::handleTabletEnterProximityEvent(stylus, pen, 1);
    // Unlike the touch batches, proximity events are queued, so they need the event loop before
    // the next stroke.
    QCoreApplication::processEvents();
    stroke(1);
    EXPECT_TRUE(page.items().empty()) << "the stylus is near";
    Wsi::handleTabletLeaveProximityEvent(stylus, pen, 1);
    QCoreApplication::processEvents();
    clock += 500;
    stroke(2);
    EXPECT_TRUE(page.items().empty()) << "half a second after it left";
    stroke(3);
    EXPECT_EQ(page.items().size(), 1u) << "the finger draws again";
}

TEST_F(CanvasInput, BlinkingStrokeGoesAfterFourSecondsOrOnPageSwitch)
{
    view->setPen(PEN_BLINKING, 0xFFFFFF00, 8, nullptr);
    drag(at(-100, 0), at(100, 0));
    ASSERT_NE(page.findBlinkingStroke(), nullptr);
    // The drag doesn't move the fake clock, so this is also the time at which the stroke was
    // drawn.
    const int64_t start = clock;
    int64_t goneAt = -1;
    // Stands in for the blink timer: 20 ms a tick, at most 8 seconds. If the stroke never goes,
    // goneAt stays -1 and the lower bound below fails.
    for (int tick = 0; tick < 400 && goneAt < 0; ++tick) {
        clock += 20;
        view->blinkTickForTest();
        if (!page.findBlinkingStroke())
            goneAt = clock - start;
    }
    EXPECT_GE(goneAt, 4000);
    EXPECT_LE(goneAt, 4720);
    EXPECT_TRUE(page.items().empty());

    drag(at(-100, 50), at(100, 50));
    ASSERT_NE(page.findBlinkingStroke(), nullptr);
    GraphicsPage other(&ctx);
    view->setPage(&other, false);
    EXPECT_EQ(page.findBlinkingStroke(), nullptr) << "removed from the page it was drawn on";
    EXPECT_TRUE(page.items().empty());
}

TEST_F(CanvasInput, ArrowKeysTurnOrZoomTheSelectionAutorepeatDoesNothing)
{
    auto* picture = page.addItem(solidPicture(page, folder, 0xFFFF0000, 100, 100, {-50, -50, 100, 100}));
    picture->setSelected(true);
    view->setFocus();
    // The view acts on the release of the key, so no press is needed.
    QTest::keyRelease(view.get(), Qt::Key_Right);
    EXPECT_FLOAT_EQ(picture->angle(), 90);
    QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(view.get(), &repeat);
    EXPECT_FLOAT_EQ(picture->angle(), 90) << "an auto-repeated release";
    QTest::keyRelease(view.get(), Qt::Key_Left);
    EXPECT_FLOAT_EQ(picture->angle(), 0);
    QTest::keyRelease(view.get(), Qt::Key_Up);
    EXPECT_NEAR(picture->rect().width, 110, 0.01);
    QTest::keyRelease(view.get(), Qt::Key_Down);
    // A step down takes a tenth off the present size: 110 becomes 99, so up and down don't cancel
    // out.
    EXPECT_NEAR(picture->rect().width, 99, 0.01);
}

}  // namespace
