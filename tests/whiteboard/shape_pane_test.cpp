// The shape pane on a real board (offscreen): its layout, the first record,
// real clicks on the shapes, the palette and the slider, and the preview dot.
#include "board_screen_support.h"

#include "whiteboard/board_pictures.h"
#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/panes/pane_shape.h"
#include "whiteboard/panes/pane_toolbar.h"

#include <QScreen>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>

namespace {

// Drives the pane with synthetic mouse clicks and checks the result in two places: the shape style
// held by the canvas, and the pixels of the pane's own picture. SetUp loads the pictures into the
// state, builds the board from it and drains the event queue, so each test starts with the pane's
// first style already written. Tests that click in the pane or read its picture call open() first,
// while the layout test needs no visible pane. The click helpers turn a shape or swatch index into
// pane coordinates and flush posted events, so the style can be read straight afterwards.
class ShapePaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        boardScreenWithRuntime(folder.path());
        const auto images = boardImageFolder();
        // A failure here leaves SetUp before the board exists. TearDown still runs, and resetting
        // the empty pointer does nothing.
        ASSERT_TRUE(loadPanePictures(images, state.panePictures));
        board = std::make_unique<CrayvoMainWnd>(state);
        // A different record before the queue runs shows that the pane
        // writes the first one.
        board->canvas().setShapeStyle(3, 0xFF123456u, 20.f);
        QCoreApplication::sendPostedEvents();
    }
    void TearDown() override
    {
        board.reset();
        QCoreApplication::sendPostedEvents();
    }
    PaneShape& pane() { return *static_cast<PaneShape*>(board->pane(CrayvoMainWnd::PANE_SHAPE).window()); }
    const ShapeStyle& record() const { return board->canvas().shapeStyle(); }
    void open()
    {
        board->showBoard(false, true);
        board->togglePaneCentered(CrayvoMainWnd::PANE_SHAPE, 960, 900);
        // A fatal assertion in a helper returns from the helper only, so the calling test would
        // carry on with a hidden pane.
        ASSERT_TRUE(pane().isVisible());
    }
    void clickAt(QPoint p)
    {
        QTest::mouseClick(&pane(), Qt::LeftButton, {}, p);
        // Delivers what is already posted without waiting for timers, so an animation started by
        // the click may still be running on return.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }
    void clickShape(int kind)
    {
        const FakeButton& b = pane().shapeButton(kind);
        clickAt({b.x + b.width / 2, b.y + b.height / 2});
    }
    void clickSwatch(int index)
    {
        const FakeButtonBox& box = pane().paletteBox();
        const FakeButton& b = *box.buttons()[size_t(index)];
        // Swatch positions are relative to the palette box, so its origin is added; shape buttons
        // are already in pane coordinates.
        clickAt({box.x + b.x + b.width / 2, box.y + b.y + b.height / 2});
    }

    ScratchFolder folder;
    CrayvoState state;
    // Declared after the state it is built from, so it is also destroyed before it.
    std::unique_ptr<CrayvoMainWnd> board;
};

TEST_F(ShapePaneTest, LaidOutFromItsPictures)
{
    EXPECT_EQ(state.panePictures.at(2096).size(), QSize(524, 256));
    const int shapePictures[] = {2086, 2084, 2085, 2087, 2088, 2046, 2045, 2043, 2044, 2047, 2048, 2065, 2063, 2064};
    for (int id : shapePictures)
        EXPECT_EQ(state.panePictures.at(id).size(), QSize(52, 52)) << id;
    EXPECT_EQ(pane().size(), QSize(524, 256));
    const FakeButtonBox& palette = pane().paletteBox();
    EXPECT_EQ(QRect(palette.x, palette.y, palette.width, palette.height), QRect(323, 2, 201, 240));
    ASSERT_EQ(palette.buttons().size(), 30u);
    EXPECT_EQ(palette.buttons()[4]->fillColour, 0xFEFF2B44u) << "swatches are drawn at alpha 0xFE";
    // The pane's own palette holds the same colour opaque, so only the alpha byte differs from the
    // swatch's fill.
    EXPECT_EQ(pane().palette()[4], 0xFFFF2B44u);
    const FakeSlider& s = pane().slider();
    EXPECT_EQ(QRect(s.x, s.y, s.width, s.height), QRect(6, 33, 247, 10));
    // Row starts (30, 76), (24, 128), (24, 180); columns 58 apart; 46 square.
    for (int k = 0; k < PaneShape::kKinds; ++k) {
        const FakeButton& b = pane().shapeButton(k);
        const int row = k / 5, column = k % 5;
        // For example, k = 7 is row 1, column 2, which puts its button at (24 + 116, 76 + 52) =
        // (140, 128).
        EXPECT_EQ(QRect(b.x, b.y, b.width, b.height),
                  QRect((row == 0 ? 30 : 24) + 58 * column, 76 + 52 * row, 46, 46))
            << k;
        EXPECT_FALSE(b.normalPicture().isNull()) << k;
        EXPECT_EQ(b.isChecked(), k == SHAPE_ELLIPSE) << k;
    }
}

TEST_F(ShapePaneTest, FirstRecordIsTheRedEllipseAndNoFrameShows)
{
    EXPECT_EQ(record().kind, SHAPE_ELLIPSE);
    EXPECT_EQ(record().colour, 0xFFFF0000u);
    EXPECT_FLOAT_EQ(record().width, 6.f);
    EXPECT_LT(pane().paletteBox().highlightX, 0) << "no swatch is pure red";
    open();
    // The disc at (253, 6): a red dot 6 across at its centre (286, 38).
    const QImage& shot = pane().picture();
    // Width 6 puts the dot's corner at (285 - 3, 38 - 3) = (282, 35), so it ends near y 41 and the
    // probe at y 43 falls outside.
    EXPECT_EQ(shot.pixel(286, 38), 0xFFFF0000u);
    EXPECT_NE(shot.pixel(286, 43), 0xFFFF0000u);
    EXPECT_NE(shot.pixel(253 + 32, 6 + 2), 0xFFFF0000u);
    // No red frame anywhere on the palette.
    int red = 0;
    // These columns are the palette box's 201, from x 323. No swatch is pure red, so a red pixel
    // here could only come from a frame.
    for (int y = 0; y < 256; ++y)
        for (int x = 323; x < 524; ++x)
            red += shot.pixel(x, y) == 0xFFFF0000u;
    EXPECT_EQ(red, 0);
}

// The first pick slides the frame in from the box's top-left corner; the
// record gets the colour opaque.
TEST_F(ShapePaneTest, PaletteColoursArriveOpaque)
{
    open();
    clickSwatch(17);
    EXPECT_EQ(record().colour, 0xFF185FEEu);
    const FakeButtonBox& box = pane().paletteBox();
    // Swatches sit five to a row, 39 apart from an inset of 6, so index 17 is column 2, row 3, at
    // (84, 123).
    EXPECT_EQ(box.targetX, 6 + 2 * 39);
    EXPECT_EQ(box.targetY, 6 + 3 * 39);
    // A fifth of the distance in whole pixels: 85 / 5 = 17 across and 123 / 5 = 24 down.
    EXPECT_EQ(box.stepX, (6 + 2 * 39 + 1) / 5) << "from x -1";
    EXPECT_EQ(box.stepY, (6 + 3 * 39) / 5) << "from y 0";
    // The frame arrives over time, so this runs the event loop until it does or the timeout
    // expires.
    QTRY_COMPARE_WITH_TIMEOUT(pane().paletteBox().highlightX, 6 + 2 * 39, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(pane().picture().pixel(286, 38), 0xFF185FEEu, 20000);
    EXPECT_EQ(record().kind, SHAPE_ELLIPSE);
    EXPECT_FLOAT_EQ(record().width, 6.f);
}

TEST_F(ShapePaneTest, SameShapeTwiceStaysCheckedAndWritesAgain)
{
    open();
    clickShape(SHAPE_STAR);
    EXPECT_EQ(record().kind, SHAPE_STAR);
    EXPECT_TRUE(pane().shapeButton(SHAPE_STAR).isChecked());
    EXPECT_FALSE(pane().shapeButton(SHAPE_ELLIPSE).isChecked());
    // Changes the canvas behind the pane's back. The second click must then restore colour and
    // width as well as the kind, which shows that the pane writes its own values.
    board->canvas().setShapeStyle(0, 0xFF000000u, 1.f);
    clickShape(SHAPE_STAR);
    EXPECT_EQ(record().kind, SHAPE_STAR);
    EXPECT_EQ(record().colour, 0xFFFF0000u);
    EXPECT_FLOAT_EQ(record().width, 6.f);
    EXPECT_TRUE(pane().shapeButton(SHAPE_STAR).isChecked());
    for (int k = 0; k < PaneShape::kKinds; ++k)
        EXPECT_EQ(pane().shapeButton(k).isChecked(), k == SHAPE_STAR) << k;
}

// A press on the track (217 long from x 21) jumps the width; the dot
// follows.
TEST_F(ShapePaneTest, SliderSetsWidthAndTheDotFollows)
{
    open();
    clickAt({21 + 108, 38});
    // Must stay in floating point: 57 * 108 / 217 is 28.37, and integer division would lose the
    // fraction that the record keeps.
    const float width = 1 + 57.f * 108 / 217;  // 29.37
    EXPECT_FLOAT_EQ(record().width, width);
    EXPECT_EQ(record().kind, SHAPE_ELLIPSE);
    // Diameter 29 from (trunc(285 - 14.68), trunc(38 - 14.68)) = (270, 23).
    const QImage& shot = pane().picture();
    for (QPoint inside : {QPoint(285, 38), QPoint(272, 38), QPoint(297, 38), QPoint(285, 25), QPoint(285, 50)})
        EXPECT_EQ(shot.pixel(inside), 0xFFFF0000u) << inside.x() << "," << inside.y();
    // The dot covers about x 270 to 299 and y 23 to 52, so these probes lie some three pixels
    // beyond it, clear of the softened edge.
    for (QPoint outside : {QPoint(267, 38), QPoint(302, 38), QPoint(285, 20), QPoint(285, 55)})
        EXPECT_NE(shot.pixel(outside), 0xFFFF0000u) << outside.x() << "," << outside.y();
}

TEST_F(ShapePaneTest, ToolbarShapeButtonOpensThePane)
{
    board->showBoard(false, true);
    board->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(board.get()));
    PaneToolbar& bar = board->toolbar();
    const FakeButton& b = bar.button(PaneToolbar::SHAPE);
    // clickAt() sends its clicks to the pane, so the toolbar needs its own helper with the same
    // flushing.
    auto clickShapeButton = [&] {
        QTest::mouseClick(&bar, Qt::LeftButton, {}, {b.x + 10, b.y + 10});
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    };
    clickShapeButton();
    EXPECT_EQ(board->canvas().tool(), TOOL_SHAPE);
    EXPECT_FALSE(pane().isVisible()) << "the first click chooses the tool";
    clickShapeButton();
    EXPECT_TRUE(pane().isVisible()) << "a click on the chosen tool opens its pane";
    EXPECT_EQ(pane().size(), QSize(524, 256));
}

}  // namespace
