// The sliding pen button's animation and drawing, the colour-disc button and
// the self-sizing edit (offscreen).
#include "canvas_test_support.h"

#include "whiteboard/panes/board_buttons.h"
#include "whiteboard/panes/pane_wnd.h"

#include <QTest>

namespace {

// Owns the buttons' timers and forwards their ticks like the pen pane.
class TimerPane : public PaneWnd {
public:
    explicit TimerPane() : PaneWnd(nullptr) { resize(100, 200); }
    // Not owned, and entries are not removed when a button goes. Each listed button must be alive
    // whenever the pane handles a timer tick.
    std::vector<FakeButton*> buttons;

protected:
    void paintPane(QPainter&, const QRect&) override {}
    // The first button that accepts the id ends the search; false means that the timer belongs to
    // none of them.
    bool controlTimer(uint64_t id) override
    {
        for (FakeButton* b : buttons)
            if (b->onTimer(id))
                return true;
        return false;
    }
};

class BoardButtonsTest : public ::testing::Test {
protected:
    // The caller owns the button, while the pane only keeps a pointer for passing on ticks.
    // Setting `owner` ties the button's timer to this pane, which is where the tests look for it.
    std::unique_ptr<MyButton2> makeButton(int height)
    {
        auto b = std::make_unique<MyButton2>();
        b->setSize(32, height);
        b->checkable = true;
        b->owner = pane.get();
        pane->buttons.push_back(b.get());
        return b;
    }
    // Offsets after each tick until the timer stops (at most 100 ticks).
    std::vector<int> ticks(MyButton2& b)
    {
        std::vector<int> seen;
        // Ticks are delivered by hand without running the event loop, so the sequence does not
        // depend on real time. The limit of 100 turns an animation that never ends into a failed
        // comparison instead of a hang.
        while (pane->controlTimerActive(b.id()) && seen.size() < 100) {
            EXPECT_TRUE(b.onTimer(b.id()));
            seen.push_back(b.raisedBy());
        }
        return seen;
    }

    WidgetApp app;  // before the pane
    // Members are destroyed in reverse order, so the pane goes while the application still exists.
    std::unique_ptr<TimerPane> pane = std::make_unique<TimerPane>();
};

// The step is height / 20 and the upper end 0.4 x height. For 101 that is 5 and 40.4: after eight
// ticks 40 is still short of the end, so a ninth tick stops the timer and the offset is cut to 40.
// For 100 the end is exactly 40 and eight ticks suffice.
TEST_F(BoardButtonsTest, RiseAndSinkStopAtTheirEnds)
{
    struct Case {
        int height;
        std::vector<int> rise;
        std::vector<int> sink;
    };
    const Case cases[] = {
        {101, {5, 10, 15, 20, 25, 30, 35, 40, 40}, {35, 30, 25, 20, 15, 10, 5, 0}},
        {100, {5, 10, 15, 20, 25, 30, 35, 40}, {35, 30, 25, 20, 15, 10, 5, 0}},
        {10, {1, 2, 3, 4}, {3, 2, 1, 0}},  // h / 20 = 0: a step of 1 still ends
    };
    for (const Case& c : cases) {
        auto b = makeButton(c.height);
        b->setChecked(true);
        EXPECT_EQ(ticks(*b), c.rise) << c.height;
        b->setChecked(false);
        EXPECT_EQ(ticks(*b), c.sink) << c.height;
        EXPECT_FALSE(b->onTimer(b->id() + 1000)) << "another control's timer is not the button's";
    }
}

TEST_F(BoardButtonsTest, ReversingHalfwayRunsOneTimerToTheEnd)
{
    auto b = makeButton(101);
    b->setChecked(true);
    // Four hand-made ticks of 5 raise the button to 20, half of its 40, before the direction
    // changes.
    for (int i = 0; i < 4; ++i)
        b->onTimer(b->id());
    ASSERT_EQ(b->raisedBy(), 20);
    b->setChecked(false);
    EXPECT_TRUE(pane->controlTimerActive(b->id()));
    // The pane's real timer drives it back down and stops.
    QTRY_COMPARE_WITH_TIMEOUT(pane->controlTimerActive(b->id()), false, 20000);
    EXPECT_EQ(b->raisedBy(), 0);
    EXPECT_FALSE(b->isChecked());
}

TEST_F(BoardButtonsTest, UncheckableOrUnchangedStartsNoTimer)
{
    auto b = makeButton(101);
    b->checkable = false;
    b->setChecked(true);
    EXPECT_FALSE(pane->controlTimerActive(b->id()));
    EXPECT_FALSE(b->checked);
    b->checkable = true;
    // Jumps to the checked end position, 40 for a height of 101, without a timer; the
    // setChecked(true) that follows therefore changes nothing.
    b->raiseAtOnce();
    b->setChecked(true);
    EXPECT_FALSE(pane->controlTimerActive(b->id())) << "already checked";
    EXPECT_EQ(b->raisedBy(), 40);
}

// The picture's top row is trunc(0.4 x h + y - offset); nothing below y + h.
TEST_F(BoardButtonsTest, PictureRisesOutOfTheLowerPart)
{
    QImage picture(46, 144, QImage::Format_ARGB32);
    picture.fill(0xFF2040A0u);
    auto b = makeButton(101);
    b->setPosition(10, 20);
    b->setNormalPicture(picture);
    // The picture is fitted to the button's width of 32, and 4608 / 46 is cut to 100 rows.
    EXPECT_EQ(b->scaledHeight(32), 32 * 144 / 46);
    // Scans column 26, the middle of a button that spans columns 10 to 41, and gives -1 if the
    // column is fully transparent.
    auto firstRow = [&](QImage& img) {
        for (int row = 0; row < img.height(); ++row)
            if (qAlpha(img.pixel(26, row)) != 0)
                return row;
        return -1;
    };
    for (const bool raised : {false, true}) {
        if (raised)
            b->raiseAtOnce();
        QImage img(80, 200, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        b->draw(p);
        p.end();
        // Sunk, 0.4 x 101 + 20 = 60.4 gives row 60; raised by 40, 20.4 gives row 20.
        EXPECT_EQ(firstRow(img), raised ? 20 : 60) << raised;
        // Raised, the 100-pixel picture ends at row 119; sunk, the clip
        // ends it at the button's bottom.
        EXPECT_EQ(img.pixel(26, raised ? 119 : 120), 0xFF2040A0u) << raised;
        // The button covers rows 20 to 120, so row 121 must stay clear even though the sunk
        // picture would reach row 159 without the clip.
        EXPECT_EQ(qAlpha(img.pixel(26, 121)), 0) << raised;
        EXPECT_EQ(qAlpha(img.pixel(9, 100)), 0) << "nothing left of the button";
        EXPECT_EQ(qAlpha(img.pixel(42, 100)), 0) << "nothing right of it";
    }
    b->setNormalPicture(QImage());
    QImage img(80, 200, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    b->draw(p);
    p.end();
    EXPECT_EQ(firstRow(img), -1) << "no picture draws nothing";
}

// A margin of 5 in a 40 pixel button leaves a disc of radius 15 around (20, 20). Pixel (7, 7) is
// about 18 away from the centre: inside the inset square but outside the disc, so it tells a
// circle from a filled square.
TEST_F(BoardButtonsTest, ColourButtonDrawsAnInsetDiscAndCheckedVeil)
{
    MyButton1 b;
    b.setSize(40, 40);
    b.margin = 5;
    b.setColour(0xFF00C000u);
    EXPECT_TRUE(b.colourMode());
    QImage img(40, 40, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image's pixels are read.
        QPainter p(&img);
        b.draw(p);
        EXPECT_FALSE(p.testRenderHint(QPainter::Antialiasing)) << "smoothing restored";
    }
    EXPECT_EQ(img.pixel(20, 20), 0xFF00C000u);
    EXPECT_EQ(img.pixel(6, 20), 0xFF00C000u);
    EXPECT_EQ(qAlpha(img.pixel(3, 20)), 0) << "the margin";
    EXPECT_EQ(qAlpha(img.pixel(7, 7)), 0) << "outside the circle";

    MyButton1 picture;
    picture.setSize(40, 40);
    picture.checkable = true;
    picture.checked = true;
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        picture.draw(p);
    }
    // With no picture or colour set, only the veil is drawn: black with alpha 0x32, reaching the
    // corner since no margin was set.
    EXPECT_EQ(img.pixel(1, 1), 0x32000000u) << "the checked veil";
}

TEST_F(BoardButtonsTest, EditGrowsWithItsTextAndKeepsAnUnchangedFont)
{
    QWidget parent;
    parent.resize(600, 200);
    // Owned by `parent`, which deletes it at the end of the test.
    auto* edit = new MyEdit(&parent);
    parent.show();
    edit->showAt(10, 20);
    EXPECT_EQ(edit->pos(), QPoint(10, 20));
    const int before = edit->width();
    EXPECT_GT(edit->height(), 12);
    QTest::keyClicks(edit, "Wide words");
    EXPECT_EQ(edit->text(), "Wide words");
    EXPECT_GT(edit->width(), before + 40);
    // The edit must already have the size measure() gives for the current text, with its position
    // unchanged by the growth.
    EXPECT_EQ(edit->size(), edit->measure());
    EXPECT_EQ(edit->pos(), QPoint(10, 20));

    edit->setStyle(L"Arial", 30, true, false, false, 0xFF0000FFu);
    // Kept to compare identity, not content: a change of colour alone must leave the same font
    // object in place. Do not use the pointer after the next change of style.
    const QFont* font = edit->fontObject();
    edit->setStyle(L"Arial", 30, true, false, false, 0xFFFF0000u);
    EXPECT_EQ(edit->fontObject(), font) << "the same style keeps the font";
    EXPECT_EQ(edit->textColour(), 0xFFFF0000u);
    EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(0xA0, 0xD2, 0x64));
    edit->setStyle(L"Arial", 30, true, true, false, 0xFFFF0000u);
    EXPECT_TRUE(edit->fontObject()->italic());
    edit->setTextAlignment(2);
    EXPECT_TRUE(edit->alignment() & Qt::AlignRight);
}

}  // namespace
