// The board's bottom toolbar (offscreen): its layout, enabled and checked
// states, page number, and real clicks that open and close a pane.
#include "board_screen_support.h"

#include "whiteboard/board_messages.h"
#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/panes/pane_toolbar.h"

#include <QScreen>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>

namespace {

// Stands in for the pen pane: a 200 x 100 pane on a fake clock.
class StandInPane : public PaneWnd {
public:
    explicit StandInPane(QWidget* board) : PaneWnd(board)
    {
        resize(200, 100);
        // The lambda reads the member at each call, so a test moves the pane's time by changing
        // `clock`, without sleeping.
        setClock([this] { return clock; });
    }
    int64_t clock = 100000;

protected:
    void paintPane(QPainter&, const QRect&) override {}
};

class ToolbarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        boardScreenWithRuntime(folder.path());
        loadPanePictures(boardImageFolder(), state.panePictures);
    }
    void TearDown() override
    {
        board.reset();
        QCoreApplication::sendPostedEvents();
    }
    // The mode goes into the state before the board is built, because the set of listed buttons is
    // checked right after construction. Each test calls this itself for that reason; SetUp leaves
    // `board` null.
    void makeBoard(bool annotation = false)
    {
        state.context.annotationMode = annotation;
        board = std::make_unique<CrayvoMainWnd>(state);
    }
    PaneToolbar& toolbar() { return board->toolbar(); }
    // Button positions are relative to the toolbar, which is also the widget that gets the click.
    QPoint centreOf(PaneToolbar::Button b)
    {
        const FakeButton& f = toolbar().button(b);
        return {f.x + f.width / 2, f.y + f.height / 2};
    }
    // Sends a real press and release, then delivers the posted messages so that the caller can
    // check the result at once. The second round picks up anything still queued after the first.
    void click(PaneToolbar::Button b)
    {
        QTest::mouseClick(&toolbar(), Qt::LeftButton, {}, centreOf(b));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }

    ScratchFolder folder;
    CrayvoState state;
    std::unique_ptr<CrayvoMainWnd> board;
};

TEST_F(ToolbarTest, ButtonsSitWhereTheTableSays)
{
    makeBoard();
    EXPECT_EQ(toolbar().geometry(), QRect(0, 1010, 1920, 70));
    // Neighbours in a group stand 54 apart: the pen at 694 and eight more up to redo at 694 + 8 *
    // 54 = 1126, then the page group from 1702 to 1702 + 3 * 54 = 1864.
    const std::pair<PaneToolbar::Button, int> xs[] = {
        {PaneToolbar::MENU, 10},     {PaneToolbar::PEN, 694},       {PaneToolbar::SHAPE, 748},
        {PaneToolbar::CAPTURE, 802}, {PaneToolbar::ERASER, 856},    {PaneToolbar::CLEAR, 910},
        {PaneToolbar::SELECT, 964},  {PaneToolbar::PAN, 1018},      {PaneToolbar::UNDO, 1072},
        {PaneToolbar::REDO, 1126},   {PaneToolbar::NEW_PAGE, 1702}, {PaneToolbar::PREVIOUS, 1756},
        {PaneToolbar::PAGE_STRIP, 1810}, {PaneToolbar::NEXT, 1864}};
    for (const auto& [b, x] : xs) {
        EXPECT_EQ(toolbar().button(b).x, x) << b;
        EXPECT_EQ(toolbar().button(b).y, 14) << b;
    }
    // As many as the rows above, so a listed button that the table lacks fails here.
    EXPECT_EQ(toolbar().listed().size(), 14u);
    EXPECT_TRUE(toolbar().button(PaneToolbar::PEN).isChecked());
    // A new board has one page and nothing to undo or redo, so these four start disabled.
    for (auto b : {PaneToolbar::UNDO, PaneToolbar::REDO, PaneToolbar::PREVIOUS, PaneToolbar::NEXT})
        EXPECT_FALSE(toolbar().button(b).enabled) << b;
}

TEST_F(ToolbarTest, AnnotationModeListsTenButtonsAndNoPageNumber)
{
    makeBoard(true);
    ASSERT_EQ(toolbar().listed().size(), 10u);
    EXPECT_EQ(toolbar().listed().back(), &toolbar().button(PaneToolbar::REDO));
    // The toolbar was not shown in this test, so its picture is drawn explicitly before the pixels
    // are read.
    toolbar().redraw();
    const QImage& img = toolbar().picture();
    const FakeButton& strip = toolbar().button(PaneToolbar::PAGE_STRIP);
    // The scanned columns take in the places of the page strip (1810) and the next button (1864).
    // ASSERT stops at the first wrong pixel, where EXPECT could print 120 * 70 = 8400 failures.
    for (int y = 0; y < 70; ++y)
        for (int x = 1800; x < 1920; ++x)
            ASSERT_EQ(img.pixel(x, y), 0xFF000000u) << x << "," << y << " strip at " << strip.x;
}

TEST_F(ToolbarTest, StatesFollowThePagesAndTheHistory)
{
    makeBoard();
    board->addPage(nullptr, false);  // two pages? the first is empty: still added
    board->addPage(nullptr, false);
    ASSERT_EQ(board->pages().size(), 3u);
    board->selectPage(0);
    // Read without updateStates(), so the page change has to have brought the states up to date
    // itself.
    EXPECT_FALSE(toolbar().states().previousPage);
    EXPECT_TRUE(toolbar().states().nextPage) << "only previous is off on the first of three";

    board->clearAll();  // one page left
    toolbar().updateStates();
    EXPECT_FALSE(toolbar().states().previousPage);
    EXPECT_FALSE(toolbar().states().nextPage);

    GraphicsPage& page = *board->canvas().page();
    page.addItem(std::make_unique<BoxItem>(RectF(0, 0, 40, 40), &page));
    page.undo();
    toolbar().updateStates();
    EXPECT_TRUE(toolbar().states().redo);
    // Puts the box back, so the clear has something to remove and starts from the newest snapshot.
    page.redo();
    click(PaneToolbar::CLEAR);
    EXPECT_TRUE(toolbar().states().undo) << "a clear is one more snapshot";
    EXPECT_FALSE(toolbar().states().redo);
}

TEST_F(ToolbarTest, AnnotationUndoStopsAtTheFirstSnapshot)
{
    makeBoard(true);
    board->showBoard(false, true);
    GraphicsPage& page = *board->canvas().page();
    page.addItem(std::make_unique<BoxItem>(RectF(0, 0, 40, 40), &page));
    page.addItem(std::make_unique<BoxItem>(RectF(50, 0, 40, 40), &page));
    toolbar().updateStates();
    ASSERT_TRUE(toolbar().states().undo);
    click(PaneToolbar::UNDO);
    click(PaneToolbar::UNDO);
    // In annotation mode undo ends at history index 1. The button is disabled there, so a further
    // click cannot take the page below it.
    EXPECT_EQ(page.historyIndex(), 1);
    EXPECT_FALSE(toolbar().states().undo);
}

TEST_F(ToolbarTest, PageNumberShrinksWithThePageCountAndShowToolChecksOne)
{
    // Both sides of each step: one digit gets 24, two digits (10 to 99) get 18, and three get 14.
    const std::pair<int, int> sizes[] = {{9, 24}, {10, 18}, {99, 18}, {100, 14}};
    for (const auto& [pages, size] : sizes)
        EXPECT_EQ(PaneToolbar::pageNumberSize(pages), size) << pages;

    makeBoard();
    toolbar().showTool(TOOL_ERASER);
    EXPECT_TRUE(toolbar().button(PaneToolbar::ERASER).isChecked());
    EXPECT_FALSE(toolbar().button(PaneToolbar::PEN).isChecked());
    // No listed button belongs to this tool value, so the eraser's check must go and none may take
    // its place.
    toolbar().showTool(3);
    for (const FakeButton* b : toolbar().listed())
        EXPECT_FALSE(b->isChecked());
}

TEST_F(ToolbarTest, QuickReopenOfTheBoardShowsTheToolbar)
{
    makeBoard();
    // Open, close and open again with no wait between them, so the last call comes well inside the
    // 500 ms.
    board->showBoard(false, true);
    board->showBoard(false, false);
    board->showBoard(false, true);
    EXPECT_TRUE(toolbar().isVisible()) << "the toolbar is not held back by the panes' 500 ms rule";
}

TEST_F(ToolbarTest, PenClicksOpenAndCloseItsPane)
{
    makeBoard();
    // The board is the pane's Qt parent and deletes it, so the raw pointer is good until TearDown.
    auto* pane = new StandInPane(board.get());
    board->attachPane(CrayvoMainWnd::PANE_BRUSH, pane);
    board->showBoard(false, true);
    board->activateWindow();
    // Activation is asynchronous, so the clicks wait until it has happened.
    ASSERT_TRUE(QTest::qWaitForWindowActive(board.get()));
    // The pen is the tool checked at the start. Moving to the eraser makes the first pen click a
    // change of tool and not a click on the current one.
    board->canvas().setTool(TOOL_ERASER, false);
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(toolbar().button(PaneToolbar::ERASER).isChecked());

    click(PaneToolbar::PEN);
    EXPECT_EQ(board->canvas().tool(), TOOL_PEN);
    EXPECT_TRUE(toolbar().button(PaneToolbar::PEN).isChecked());
    EXPECT_FALSE(pane->isVisible()) << "the first click selects the pen and hides the panes";

    click(PaneToolbar::PEN);
    ASSERT_TRUE(pane->isVisible()) << "the second opens the pen pane";
    const FakeButton& pen = toolbar().button(PaneToolbar::PEN);
    // QRect's centre and bottom lie one pixel short for an even size: a pane 200 wide has
    // center().x() at left + 99, so + 1 gives the true middle. The bottom edge comes to 1010 + 14
    // - 6 = 1018, six pixels above the button.
    EXPECT_EQ(pane->geometry().center().x() + 1, pen.x + pen.width / 2 + 240);
    EXPECT_EQ(pane->geometry().bottom() + 1, 1010 + pen.y - 6);

    click(PaneToolbar::PEN);
    EXPECT_FALSE(pane->isVisible()) << "the third closes it";

    // Takes the fake clock past the 500 ms during which a pane just closed stays closed.
    pane->clock += 600;
    click(PaneToolbar::PEN);
    EXPECT_TRUE(pane->isVisible()) << "600 ms later it opens again";
}

}  // namespace
