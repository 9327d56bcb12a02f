// The pen pane on a real board (offscreen): the first pen, real clicks on the
// kinds, the palette, the picture cells and the slider, and the preview dot.
#include "board_screen_support.h"

#include "whiteboard/board_pictures.h"
#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/panes/pane_brush.h"
#include "whiteboard/panes/pane_toolbar.h"

#include <QScreen>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>

namespace {

class PenPaneTest : public ::testing::Test {
protected:
    // The pictures have to be in the state before a board is made from it, because the pane takes
    // its layout from them. A failed assertion here keeps the test body from running.
    void SetUp() override
    {
        boardScreenWithRuntime(folder.path());
        const auto images = boardImageFolder();
        ASSERT_TRUE(loadPanePictures(images, state.panePictures));
        BoardPictures pictures;
        ASSERT_TRUE(loadBoardPictures(images, pictures));
        state.penTextures = pictures.textures;
        state.penStamps = pictures.stamps;
    }
    // The board goes before the state, since its pen can point at pictures held there. Sending the
    // posted events afterwards also finishes deletions that were put off.
    void TearDown() override
    {
        board.reset();
        QCoreApplication::sendPostedEvents();
    }
    // The annotation flag is set before the board is built from the state. Sending the posted
    // events lets the pane write its first pen, so tests start from a settled one.
    void makeBoard(bool annotation = false)
    {
        state.context.annotationMode = annotation;
        board = std::make_unique<CrayvoMainWnd>(state);
        QCoreApplication::sendPostedEvents();
    }
    PaneBrush& pane() { return *static_cast<PaneBrush*>(board->pane(CrayvoMainWnd::PANE_BRUSH).window()); }
    const PenStyle& pen() const { return board->canvas().pen(); }
    void open()
    {
        board->showBoard(false, true);
        board->togglePaneCentered(CrayvoMainWnd::PANE_BRUSH, 960, 900);
        ASSERT_TRUE(pane().isVisible());
    }
    // A click reaches the pen through posted messages, so the pen must not be checked before these
    // have been handled.
    void flush()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }
    void clickAt(QPoint p)
    {
        QTest::mouseClick(&pane(), Qt::LeftButton, {}, p);
        flush();
    }
    void clickKind(int kind)
    {
        const MyButton2& b = pane().kindButton(kind);
        clickAt({b.x + b.width / 2, b.y + b.height / 2});
    }
    void clickCell(const FakeButtonBox& box, int index)
    {
        const FakeButton& b = *box.buttons()[size_t(index)];
        // Cells are placed relative to their box, so the box's own corner is added. With the
        // palette at (352, 17), cell 7 at (84, 45) starts at (436, 62) in the pane.
        clickAt({box.x + b.x + b.width / 2, box.y + b.y + b.height / 2});
    }
    void drag(QPoint from, QPoint to)
    {
        QTest::mousePress(&pane(), Qt::LeftButton, {}, from);
        // Built by hand so that the move carries the left button as held down, which marks it as
        // part of a drag.
        QMouseEvent move(QEvent::MouseMove, to, pane().mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&pane(), &move);
        QTest::mouseRelease(&pane(), Qt::LeftButton, {}, to);
        flush();
    }

    ScratchFolder folder;
    CrayvoState state;
    std::unique_ptr<CrayvoMainWnd> board;
};

TEST_F(PenPaneTest, LaidOutFromItsPictures)
{
    const std::pair<int, QSize> sizes[] = {{2077, {553, 287}}, {2022, {20, 20}},  {2097, {309, 44}},
                                           {2078, {46, 144}},  {2079, {46, 144}}, {2080, {46, 144}},
                                           {2081, {46, 144}},  {2082, {46, 144}}, {2083, {46, 144}}};
    for (const auto& [id, size] : sizes)
        EXPECT_EQ(state.panePictures.at(id).size(), size) << id;
    makeBoard();
    EXPECT_EQ(pane().size(), QSize(553, 287));
    const FakeButtonBox& palette = pane().paletteBox();
    EXPECT_EQ(QRect(palette.x, palette.y, palette.width, palette.height), QRect(352, 17, 201, 240));
    ASSERT_EQ(palette.buttons().size(), 30u);
    // The palette has five columns, so cell 7 is in column 2 of row 1, both counted from 0. Cells
    // are 39 pixels apart after a border of 6.
    EXPECT_EQ(palette.buttons()[7]->x, 6 + 2 * 39);
    EXPECT_EQ(palette.buttons()[7]->y, 6 + 39);
    EXPECT_EQ(pane().palette()[29], 0xFF000000u);
    EXPECT_EQ(pane().palette()[4], 0xFFFF2B44u);
    const FakeSlider& s = pane().slider();
    EXPECT_EQ(QRect(s.x, s.y, s.width, s.height), QRect(6, 33, 276, 10));
    EXPECT_EQ(s.knobSize, 30);
    for (int i = 0; i < PaneBrush::kKinds; ++i) {
        EXPECT_EQ(pane().kindButton(i).x, 18 + 52 * i);
        EXPECT_EQ(pane().kindButton(i).y, 140);
        // Kind 0 is the one chosen at the start, and the chosen kind's button stands 40 pixels
        // higher than the rest.
        EXPECT_EQ(pane().kindButton(i).isChecked(), i == 0);
        EXPECT_EQ(pane().kindButton(i).raisedBy(), i == 0 ? 40 : 0);
    }
    const auto& t = pane().textureBox().buttons();
    ASSERT_EQ(t.size(), 6u);
    // Two textures to a row: cell 3 is column 1 of row 1, with steps of 91 across and 78 down.
    EXPECT_EQ(QRect(t[3]->x, t[3]->y, t[3]->width, t[3]->height), QRect(19 + 91, 6 + 78, 72, 72));
    const auto& st = pane().stampBox().buttons();
    ASSERT_EQ(st.size(), 10u);
    // Three stamps to a row: cell 5 is column 2 of row 1, with steps of 63 across and 58 down.
    EXPECT_EQ(QRect(st[5]->x, st[5]->y, st[5]->width, st[5]->height), QRect(11 + 2 * 63, 6 + 58, 52, 52));
    EXPECT_FALSE(pane().textureBox().visible);
    EXPECT_FALSE(pane().stampBox().visible);
}

// The first pen comes from the pane's own posted slider change, handled
// after the annotation colour was set; the frame stays on the white swatch.
TEST_F(PenPaneTest, FirstPenIsWrittenByThePane)
{
    for (const auto& [annotation, colour] : {std::pair{false, 0xFFFFFFFFu}, std::pair{true, 0xFFFF0000u}}) {
        state.context.annotationMode = annotation;
        // Built here and not through makeBoard, which would already have run the queue and left no
        // room to set another pen first.
        board = std::make_unique<CrayvoMainWnd>(state);
        // A different pen before the queue runs shows that the pane writes.
        board->canvas().setPen(3, 0xFF123456u, 20.f, &state.penStamps[1]);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(pen().kind, 0) << annotation;
        EXPECT_EQ(pen().colour, colour) << annotation;
        EXPECT_FLOAT_EQ(pen().width, 6.f) << annotation;
        EXPECT_EQ(pen().picture, nullptr) << annotation;
        EXPECT_EQ(pane().paletteBox().highlightX, 6) << annotation;
        // Row 5, column 0 is cell 25 of the palette, at y 6 + 195 = 201. In annotation mode the
        // pen is red, yet the frame is expected at this same place.
        EXPECT_EQ(pane().paletteBox().highlightY, 6 + 5 * 39) << annotation;
        board.reset();
        QCoreApplication::sendPostedEvents();
    }
}

TEST_F(PenPaneTest, KindsSetAlphaAndKeepRgb)
{
    makeBoard();
    open();
    clickKind(PEN_HIGHLIGHTER);
    EXPECT_EQ(pen().kind, PEN_HIGHLIGHTER);
    // The highlighter changes the alpha to 80 and leaves the white of the first pen alone.
    EXPECT_EQ(pen().colour, 0x80FFFFFFu);
    EXPECT_TRUE(pane().kindButton(PEN_HIGHLIGHTER).isChecked());
    EXPECT_FALSE(pane().kindButton(PEN_TAPERED).isChecked());

    clickCell(pane().paletteBox(), 4);
    EXPECT_EQ(pen().colour, 0x80FF2B44u) << "a pick under the highlighter is half transparent";
    // The target is checked and not highlightX, because the frame needs timer ticks to get there.
    // Cell 4 lies at 6 + 156 = 162.
    EXPECT_EQ(pane().paletteBox().targetX, 6 + 4 * 39) << "the frame slides to the pick";

    clickKind(PEN_TAPERED);
    EXPECT_EQ(pen().kind, PEN_TAPERED);
    // Going back restores the full alpha while the red picked under the highlighter stays.
    EXPECT_EQ(pen().colour, 0xFFFF2B44u);

    clickKind(PEN_MULTI_LINE);
    clickCell(pane().paletteBox(), 15);
    EXPECT_EQ(pen().colour, 0xFFC50000u);
    EXPECT_EQ(pen().kind, PEN_MULTI_LINE);
}

TEST_F(PenPaneTest, TextureAndStampPictures)
{
    makeBoard();
    open();
    clickKind(PEN_TEXTURE);
    EXPECT_EQ(pen().kind, PEN_TEXTURE);
    // The address is compared, not the picture: the pen points into the state's own list, so that
    // list must not be rebuilt while a board uses it.
    EXPECT_EQ(pen().picture, &state.penTextures[0]);
    EXPECT_TRUE(pane().textureBox().visible);
    // Palette, textures and stamps take turns: choosing a kind shows the box that belongs to it
    // and hides the other two.
    EXPECT_FALSE(pane().paletteBox().visible);
    EXPECT_FALSE(pane().stampBox().visible);

    clickCell(pane().textureBox(), 2);
    EXPECT_EQ(pen().picture, &state.penTextures[2]);
    // A kind that uses the palette comes in between, so that the return to textures shows whether
    // the earlier pick was remembered.
    clickKind(PEN_BLINKING);
    EXPECT_TRUE(pane().paletteBox().visible);
    clickKind(PEN_TEXTURE);
    EXPECT_EQ(pen().picture, &state.penTextures[2]) << "a second choice keeps the picked texture";

    clickKind(PEN_STAMP);
    EXPECT_EQ(pen().picture, &state.penStamps[0]);
    EXPECT_TRUE(pane().stampBox().visible);
    EXPECT_FALSE(pane().textureBox().visible);
    clickCell(pane().stampBox(), 7);
    EXPECT_EQ(pen().picture, &state.penStamps[7]);

    clickKind(PEN_TAPERED);
    EXPECT_EQ(pen().kind, PEN_TAPERED);
    EXPECT_EQ(pen().picture, &state.penStamps[7]) << "the tapered brush keeps the stamp in the pen";
}

// Knob drags to both ends, then a press on the track; the preview dot
// follows with the current colour at the current width.
TEST_F(PenPaneTest, SliderSetsWidthAndPreviewShowsIt)
{
    makeBoard();
    open();
    // The slider is 276 wide and its knob 30, which leaves 246 of travel. The centre runs from x
    // 21 at value 0 to 267 at value 1, so it is worked out afresh before each drag.
    auto knobCentre = [&] {
        const FakeSlider& s = pane().slider();
        return QPoint(int(246 * s.getValue() + 6) + 15, s.y + s.height / 2);
    };
    // The drop point lies far past the right end at 267, so the value stops at 1, which is width
    // 58. The next drag goes past the left end and gives width 1.
    drag(knobCentre(), {545, 38});
    EXPECT_FLOAT_EQ(pen().width, 58.f);
    drag(knobCentre(), {-100, 38});
    EXPECT_FLOAT_EQ(pen().width, 1.f);

    // Diameter trunc(29.5) = 29 from (trunc(314 - 14.75), trunc(38 - 14.75)).
    auto dotIs29Across = [&](QRgb colour, const char* when) {
        const QImage& shot = pane().picture();
        // The dot covers x 299 to 327 and y 23 to 51. These points are its middle and four spots
        // at most three pixels inside its edges, so a dot that is too small or shifted fails.
        for (QPoint inside : {QPoint(314, 38), QPoint(302, 38), QPoint(326, 38), QPoint(314, 26), QPoint(314, 50)})
            EXPECT_EQ(shot.pixel(inside), colour) << when << " " << inside.x() << "," << inside.y();
        // The same four sides, four or five pixels beyond the edge, which catches a dot that is
        // too large.
        for (QPoint outside : {QPoint(295, 38), QPoint(332, 38), QPoint(314, 19), QPoint(314, 56)})
            EXPECT_NE(shot.pixel(outside), colour) << when << " " << outside.x() << "," << outside.y();
    };
    // The centre travels from 21 over 246 pixels, so 123 more is value 0.5. Widths run from 1 to
    // 58, which gives 1 + 57 x 0.5 = 29.5.
    clickAt({21 + 123, 38});  // the track's middle
    EXPECT_FLOAT_EQ(pen().width, 29.5f);
    // Right after the slider: nothing else has repainted the pane since.
    dotIs29Across(pane().picture().pixel(314, 38), "after the slider");

    clickCell(pane().paletteBox(), 15);
    const QRgb red = 0xFFC50000u;
    // The pick shows with the frame's next slide step.
    QTRY_COMPARE_WITH_TIMEOUT(pane().picture().pixel(314, 38), red, 20000);
    dotIs29Across(red, "after the pick");
}

TEST_F(PenPaneTest, ToolbarPenButtonOpensThePane)
{
    makeBoard();
    board->showBoard(false, true);
    board->activateWindow();
    // The click is sent once the window is active, so that the window's activation does not fall
    // in the middle of it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(board.get()));
    PaneToolbar& bar = board->toolbar();
    const FakeButton& b = bar.button(PaneToolbar::PEN);
    // The button's position is relative to the toolbar, which is also the widget clicked, so no
    // offset for the toolbar's place on the board is needed.
    QTest::mouseClick(&bar, Qt::LeftButton, {}, {b.x + 10, b.y + 10});
    flush();
    EXPECT_TRUE(pane().isVisible()) << "the pen is the tool at start: a click opens its pane";
    EXPECT_EQ(pane().size(), QSize(553, 287));
}

}  // namespace
