// The pane base and its fake controls (offscreen): the visibility rule on a
// fake clock, clicks, looks, the box's sliding frame and the slider.
#include "canvas_test_support.h"

#include "whiteboard/panes/fake_controls.h"
#include "whiteboard/panes/pane_wnd.h"

#include <QTest>

namespace {

// A pane with whatever controls a test puts in; records their messages.
class TestPane : public PaneWnd {
public:
    // The clock function reads the member through this, so a test moves the pane's time just by
    // assigning to clock. No real waiting is involved.
    explicit TestPane(QWidget* parent, bool captures = true) : PaneWnd(parent)
    {
        setCapturesMouse(captures);
        setClock([this] { return clock; });
        resize(300, 120);
    }
    int64_t clock = 10000;
    // The pane does not own its controls. The tests hold them and must keep them alive while the
    // pane can still paint or receive presses.
    std::vector<FakeButton*> buttons;
    FakeButtonBox* box = nullptr;
    FakeSlider* slider = nullptr;
    std::vector<std::pair<int, intptr_t>> messages;
    // Matches on the message number alone; a test that cares about the sender compares the second
    // half of the pair as well.
    int count(int message) const
    {
        return int(std::count_if(messages.begin(), messages.end(), [&](auto& m) { return m.first == message; }));
    }
    // Controls post their messages, so nothing shows up in messages until this has run. It handles
    // the events queued for this pane and leaves those of other objects waiting.
    void deliver() { QCoreApplication::sendPostedEvents(this); }

protected:
    void paintPane(QPainter& p, const QRect&) override
    {
        for (FakeButton* b : buttons)
            b->draw(p);
        if (box)
            box->draw(p);
    }
    void paneMouseDown(int x, int y) override
    {
        for (FakeButton* b : buttons)
            b->onMouseDown(x, y);
    }
    void paneMouseUp(int x, int y) override
    {
        for (FakeButton* b : buttons)
            b->onMouseUp(x, y);
    }
    // Clearing the pressed flag is what keeps a later release over the button from counting as a
    // click.
    void cancelPresses() override
    {
        for (FakeButton* b : buttons)
            b->pressed = false;
    }
    void paneMessage(int message, intptr_t wParam, intptr_t) override { messages.emplace_back(message, wParam); }
};

// The picture has the same 46 x 46 size as the buttons made below, so a pixel probe well inside a
// button meets this colour.
QImage solid(QRgb colour)
{
    QImage img(46, 46, QImage::Format_ARGB32);
    img.fill(colour);
    return img;
}

class PaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureWidgetApp();
        boardWidget = std::make_unique<QWidget>();
        boardWidget->resize(800, 600);
        // A child widget counts as visible only while its parent is shown, so without this the
        // isVisible checks on the panes would fail.
        boardWidget->show();
        board = boardWidget.get();
    }
    // The button gets the pane as owner, so its messages go there, but it is not put in
    // pane.buttons. A test that wants it painted or pressed has to add it itself.
    std::unique_ptr<FakeButton> makeButton(TestPane& pane, int x, int y, QRgb colour = 0xFFC08040)
    {
        auto b = std::make_unique<FakeButton>();
        b->setPosition(x, y);
        b->setSize(46, 46);
        b->margin = 0;
        b->owner = &pane;
        b->setNormalPicture(solid(colour));
        return b;
    }
    std::unique_ptr<QWidget> boardWidget;
    QWidget* board = nullptr;
};

TEST_F(PaneTest, ShowFollowsTheFiveHundredMillisecondRule)
{
    // The limit is strict: 500 ms after the hide is still refused and 501 is accepted. The -1 row
    // sets the clock to before the hide, and the show is refused as well.
    const struct {
        int64_t showAfterHide;
        bool shown;
    } cases[] = {{500, false}, {501, true}, {-1, false}};
    for (const auto& c : cases) {
        TestPane pane(board);
        pane.setVisible(true);
        EXPECT_TRUE(pane.isVisible()) << "the first show ever works";
        pane.setVisible(false);  // hidden at 10000
        pane.clock += 300;
        // This happens at 10300. If it restarted the wait, the show at 10501 would come only 201
        // ms later and the 501 row would fail.
        pane.setVisible(false);  // hiding a hidden pane changes nothing, not even the time
        pane.clock = 10000 + c.showAfterHide;
        pane.setVisible(true);
        EXPECT_EQ(pane.isVisible(), c.shown) << c.showAfterHide << " ms after the hide";
    }
}

TEST_F(PaneTest, PressThenReleaseAnywhereOnACapturingPaneIsOneClick)
{
    TestPane pane(board);
    pane.setVisible(true);
    auto button = makeButton(pane, 10, 10);
    pane.buttons.push_back(button.get());
    QTest::mousePress(&pane, Qt::LeftButton, {}, QPoint(20, 20));
    // The button covers 10 to 56 both ways, so this point is well off it but still inside the 300
    // x 120 pane.
    QTest::mouseRelease(&pane, Qt::LeftButton, {}, QPoint(250, 100));
    pane.deliver();
    ASSERT_EQ(pane.count(UM_BUTTON_CLICK), 1);
    EXPECT_EQ(pane.messages[0].second, intptr_t(button->id()));

    // Disabled: no click.
    button->setEnabled(false);
    QTest::mouseClick(&pane, Qt::LeftButton, {}, QPoint(20, 20));
    pane.deliver();
    EXPECT_EQ(pane.count(UM_BUTTON_CLICK), 1);
}

TEST_F(PaneTest, NonCapturingPaneCancelsPressesReleasedOutside)
{
    TestPane pane(board, false);
    pane.setVisible(true);
    auto button = makeButton(pane, 10, 10);
    pane.buttons.push_back(button.get());
    QTest::mousePress(&pane, Qt::LeftButton, {}, QPoint(20, 20));
    // This point is outside the 300 x 120 pane. Without capture, such a release has to drop the
    // press, and the release over the button that follows must then find nothing to complete.
    QTest::mouseRelease(&pane, Qt::LeftButton, {}, QPoint(400, 400));
    QTest::mouseRelease(&pane, Qt::LeftButton, {}, QPoint(20, 20));
    pane.deliver();
    EXPECT_EQ(pane.count(UM_BUTTON_CLICK), 0) << "the old press must not click later";
}

TEST_F(PaneTest, ButtonLooksAndChecking)
{
    TestPane pane(board);
    auto normal = makeButton(pane, 0, 0, 0xFFC08040);
    auto disabled = makeButton(pane, 50, 0, 0xFFC08040);
    auto pressed = makeButton(pane, 100, 0, 0xFFC08040);
    // A near-white icon, as the toolbar's are: disabled, it must look
    // clearly dimmer on the pane, not just grey.
    auto white = makeButton(pane, 150, 0, 0xFFE8E8E8);
    auto whiteDisabled = makeButton(pane, 200, 0, 0xFFE8E8E8);
    disabled->setEnabled(false);
    whiteDisabled->setEnabled(false);
    pressed->pressed = true;
    // The buttons stand 50 pixels apart from x 0, so the probes at x 20, 70, 120, 170 and 220 fall
    // 20 pixels inside one button each, in this order.
    pane.buttons = {normal.get(), disabled.get(), pressed.get(), white.get(), whiteDisabled.get()};
    pane.setVisible(true);
    const QImage& img = pane.picture();
    EXPECT_EQ(img.pixel(20, 20), 0xFFC08040u);
    // The three channels weigh 0.3 each: 192 + 128 + 64 = 384, times 0.3 is 115.2, cut to 115. The
    // opacity then scales that, as black underneath adds nothing.
    const int grey = int(int(0.3 * (0xC0 + 0x80 + 0x40)) * kDisabledOpacity);  // over the black pane
    EXPECT_TRUE(pixelNear(img, 70, 20, qRgb(grey, grey, grey), 2)) << std::hex << img.pixel(70, 20);
    EXPECT_LT(qGray(img.pixel(220, 20)), qGray(img.pixel(170, 20)) / 2)
        << std::hex << img.pixel(220, 20) << " against " << img.pixel(170, 20);
    // A pressed button shows each channel at half: C0 becomes 60, 80 becomes 40 and 40 becomes 20.
    EXPECT_TRUE(pixelNear(img, 120, 20, qRgb(0x60, 0x40, 0x20), 1)) << std::hex << img.pixel(120, 20);

    normal->setChecked(true);
    EXPECT_FALSE(normal->isChecked()) << "not checkable";
    normal->checkable = true;
    normal->setChecked(true);
    EXPECT_TRUE(normal->isChecked());
}

// Counts its draws.
class CountingButton : public FakeButton {
public:
    int draws = 0;
    void draw(QPainter& p) override
    {
        ++draws;
        FakeButton::draw(p);
    }
};

TEST_F(PaneTest, BoxFrameSlidesTwentyPixelsATickAndStopsOnTheTarget)
{
    TestPane pane(board);
    FakeButtonBox box;
    box.owner = &pane;
    box.x = 10, box.y = 10, box.width = 160, box.height = 46;
    std::vector<CountingButton*> buttons;
    // Button positions count from the box's own corner, not from the pane, and highlightX uses the
    // same measure. The box takes ownership in add, so raw pointers are kept for the checks.
    for (int x : {0, 100}) {
        auto b = std::make_unique<CountingButton>();
        b->setPosition(x, 0);
        b->setSize(46, 46);
        b->checkable = true;
        b->setNormalPicture(solid(0xFF3080C0));
        buttons.push_back(b.get());
        box.add(std::move(b));
    }
    pane.box = &box;
    pane.setVisible(true);

    box.select(buttons[0]);
    // The slide timer runs under the id of the selected button, so the tick has to name that
    // button. Ticks are given by hand to keep the steps exact.
    EXPECT_TRUE(box.onTimer(buttons[0]->id()));
    EXPECT_EQ(box.highlightX, 0) << "a slide of less than five steps snaps";
    EXPECT_FALSE(pane.controlTimerActive(buttons[0]->id()));

    box.select(buttons[1]);
    std::vector<int> positions;
    // The limit of ten keeps a timer that never stops from hanging the test.
    while (pane.controlTimerActive(buttons[1]->id()) && positions.size() < 10) {
        box.onTimer(buttons[1]->id());
        positions.push_back(box.highlightX);
    }
    // The way from 0 to 100 takes five steps of 20. The timer must stop on the tick that arrives,
    // or 100 would appear again.
    EXPECT_EQ(positions, (std::vector<int>{20, 40, 60, 80, 100}));
    EXPECT_FALSE(box.onTimer(PaneWnd::newControlId())) << "another control's timer";

    box.select(buttons[1]);  // again: posted again, the frame stays
    box.onTimer(buttons[1]->id());
    EXPECT_EQ(box.highlightX, 100);
    pane.deliver();
    // One message for each of the three select calls, the repeated one included. The message
    // carries the id of the box, not of the button picked.
    EXPECT_EQ(pane.count(UM_BOX_SELECT), 3);
    EXPECT_EQ(pane.messages.back(), (std::pair<int, intptr_t>(UM_BOX_SELECT, intptr_t(box.id()))));

    pane.redraw();
    pane.redraw();
    // The count runs from the start of the test, so repainting the pane must not draw the box's
    // buttons anew.
    EXPECT_EQ(buttons[0]->draws, 1);
    EXPECT_EQ(buttons[1]->draws, 1);
}

TEST_F(PaneTest, SliderJumpsDragsClampsAndReportsChangesOnly)
{
    TestPane pane(board);
    FakeSlider slider;
    slider.owner = &pane;
    slider.setRect(0, 0, 200, 4);  // knob 12, track 188 from x 6
    slider.onMouseDown(100, 2);
    EXPECT_FLOAT_EQ(slider.getValue(), 94.f / 188.f) << "a press off the knob jumps there";
    slider.onMouseUp(100, 2);

    // The value is 0.5 here, so this gives 94 + 6 = 100, the knob's centre. A press there takes
    // hold of the knob without moving it.
    const int knobX = int(188 * slider.getValue()) + 6;
    slider.onMouseDown(knobX, 2);
    EXPECT_TRUE(slider.onMouseMove(-500, 2));
    EXPECT_EQ(slider.getValue(), 0.f);
    slider.onMouseMove(900, 2);
    EXPECT_EQ(slider.getValue(), 1.f);
    slider.onMouseUp(900, 2);
    pane.deliver();
    const int changes = pane.count(UM_SLIDER_CHANGED);
    // The jump to 0.5 and the two clamped moves to 0 and 1. The press on the knob and the releases
    // change no value and so report nothing.
    EXPECT_EQ(changes, 3);
    slider.setValue(1.f);
    pane.deliver();
    EXPECT_EQ(pane.count(UM_SLIDER_CHANGED), changes) << "no change, no message";

    FakeSlider flat;
    // The knob is 12 wide as well, so the track is 12 - 12 = 0 and a position divided by it would
    // have no meaning.
    flat.setRect(0, 0, 12, 4);  // no track left beside the knob
    flat.setValue(0.5f);
    flat.onMouseDown(5, 2);
    flat.onMouseMove(50, 2);
    EXPECT_EQ(flat.getValue(), 0.5f) << "a track of no length moves nothing";
}

}  // namespace
