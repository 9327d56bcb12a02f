// The board window on the offscreen platform: pages, pictures, show and hide
// with the owner's messages, keys, and following the primary screen.
#include "canvas_test_support.h"

#include "whiteboard/board_messages.h"
#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/panes/pane_toolbar.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <qpa/qwindowsysteminterface.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

namespace {

// The board's owner: every window message with both its numbers.
class OwnerRecorder : public QObject {
public:
    // Message, wParam and lParam in order of arrival. Posted messages get here when events are
    // delivered, so tests call deliver() before they look.
    std::vector<std::tuple<int, intptr_t, intptr_t>> received;
    bool has(int message) const
    {
        return std::any_of(received.begin(), received.end(), [message](auto& m) { return std::get<0>(m) == message; });
    }
    // Picks out the show and hide reports in their order, so that other messages to the owner
    // don't disturb an exact comparison.
    std::vector<std::tuple<int, intptr_t, intptr_t>> boardReports() const
    {
        std::vector<std::tuple<int, intptr_t, intptr_t>> r;
        for (const auto& m : received)
            if (std::get<0>(m) == UM_DRAWING_BOARD)
                r.push_back(m);
        return r;
    }

protected:
    bool event(QEvent* e) override
    {
        // Events of other kinds keep QObject's handling. A window message is recorded and goes no
        // further.
        if (!WindowMessage::isWindowMessage(e))
            return QObject::event(e);
        auto* m = static_cast<WindowMessage*>(e);
        received.emplace_back(m->message(), m->wParam(), m->lParam());
        return true;
    }
};

// Writes a picture of one colour. The format follows from the path's extension, and different
// colours give files with different bytes.
void writePicture(const std::filesystem::path& path, uint32_t argb, int w = 64, int h = 48)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(argb);
    img.save(QString::fromStdString(path.string()));
}

// Gives each test a hidden board with its own state, owner and scratch folder. The board holds on
// to state and owner, so it is declared after them and is destroyed first, also when TearDown has
// already reset it.
class BoardWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs the application object before the first widget is constructed.
        ensureWidgetApp();
        // The board's temporary folder ("bk.png") goes below a private runtime folder.
        setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
        const BoardContext ctx = makeContext(0, 0);
        state.context.deleteIcon = ctx.deleteIcon;
        state.context.rotateIcon = ctx.rotateIcon;
        state.owner = &owner;
        board = std::make_unique<CrayvoMainWnd>(state);
    }
    void TearDown() override
    {
        // The board goes while its owner and state still exist. What it posted on the way is
        // delivered next, so nothing is left queued for the following test.
        board.reset();
        QCoreApplication::sendPostedEvents();
    }
    void deliver() { QCoreApplication::sendPostedEvents(); }
    GraphicsPage& current() { return *board->canvas().page(); }
    void addBox(GraphicsPage& page) { page.addItem(std::make_unique<BoxItem>(RectF(0, 0, 40, 40), &page)); }
    // Fills up to `count` pages in all, counting those already there: on a new board with its one
    // page, addPages(3) adds two. It never removes a page.
    void addPages(int count)
    {
        while (int(board->pages().size()) < count)
            board->addPage(nullptr, false);
    }
    // Sends a message the way the rest of the program does and returns after it was handled, so a
    // test can check the result on the next line.
    void post(int message, intptr_t wParam, intptr_t lParam = 0, std::any payload = {})
    {
        postWindowMessage(board.get(), message, wParam, lParam, std::move(payload));
        // Twice: what the board passes on to the canvas too.
        deliver();
        deliver();
    }
    // The page's origin lies at the middle of the board: 1920 x 1080 gives {-960, -540, 1920,
    // 1080}. The halves are whole numbers, so a width of 801 would start at -400 and not at
    // -400.5.
    RectF defaultViewport() const
    {
        const QSize s = state.context.boardSize();
        return {float(-(s.width() / 2)), float(-(s.height() / 2)), float(s.width()), float(s.height())};
    }

    ScratchFolder folder;
    OwnerRecorder owner;
    CrayvoState state;
    std::unique_ptr<CrayvoMainWnd> board;
};

// Compares field by field, so a failure names the side that differs. The comparison is exact, as
// the expected values are whole numbers that a float holds without rounding.
void expectViewport(RectF a, RectF b)
{
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
}

TEST_F(BoardWindowTest, StartsHiddenWithOnePageOnThePrimaryScreen)
{
    EXPECT_EQ(board->objectName(), "CrayvoMainWnd");
    EXPECT_TRUE(board->windowFlags() & Qt::Tool);
    EXPECT_TRUE(board->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(board->isVisible());
    // The board enters itself in the shared context and takes itself out when destroyed, which the
    // end of this test checks.
    EXPECT_EQ(state.context.boardWindow, board.get());
    ASSERT_EQ(board->pages().size(), 1u);
    EXPECT_EQ(board->currentPageIndex(), 0);
    EXPECT_EQ(board->canvas().tool(), TOOL_PEN);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(board->geometry(), screen);
    EXPECT_EQ(board->canvas().geometry(), QRect(0, 0, screen.width(), screen.height()));
    // The toolbar covers the bottom 70 pixels of the canvas, which keeps the full height of the
    // screen.
    EXPECT_EQ(board->toolbar().geometry(), QRect(0, screen.height() - 70, screen.width(), 70));
    board.reset();
    EXPECT_EQ(state.context.boardWindow, nullptr);
}

TEST_F(BoardWindowTest, AddPageTable)
{
    // Every row starts with two pages and the first one current. A pagesAfter of 3 means a page
    // was added, 2 that the current page was used again.
    struct Row {
        const char* name;
        bool currentHasItems;
        bool onlyWhenNotEmpty;
        bool withPicture;
        size_t pagesAfter;
    };
    const Row rows[] = {
        {"toolbar new page after an empty page", false, false, false, 3},
        {"only-when-not-empty on an empty page", false, true, false, 2},
        {"only-when-not-empty on a page with items", true, true, false, 3},
        {"with a picture", true, true, true, 2},
    };
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(0xFF2060A0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The new board is built before the old one is destroyed, so for a moment both share the
        // same state.
        board = std::make_unique<CrayvoMainWnd>(state);
        addPages(2);
        board->selectPage(0);
        if (row.currentHasItems)
            addBox(current());
        // A viewport unlike the default, so the checks below prove that addPage resets it even
        // when no page is added.
        board->canvas().setViewport(-10, -20, 30, 40);
        GraphicsPage* before = &current();
        board->addPage(row.withPicture ? &picture : nullptr, row.onlyWhenNotEmpty);
        EXPECT_EQ(board->pages().size(), row.pagesAfter);
        const bool added = row.pagesAfter == 3;
        // A new page goes directly behind the current one: it gets index 1, between the two pages
        // that were there, and becomes current.
        EXPECT_EQ(board->currentPageIndex(), added ? 1 : 0);
        EXPECT_EQ(added, &current() != before);
        EXPECT_EQ(board->pages()[0].get(), before);
        expectViewport(board->canvas().viewport(), defaultViewport());
        expectViewport(current().viewport(), defaultViewport());
        if (row.withPicture) {
            // The picture takes over the current page: the box added above is gone and the
            // background is the single item left.
            ASSERT_EQ(current().items().size(), 1u);
            const GraphicsItem* background = current().items()[0];
            EXPECT_NE(dynamic_cast<const ImageItem*>(background), nullptr);
            EXPECT_TRUE(background->hasFlag(ItemFlag::LOCKED));
            EXPECT_TRUE(background->hasFlag(ItemFlag::KEEP_ON_CLEAR));
            EXPECT_TRUE(std::filesystem::exists(folder / "Vantrel" / "Crayvo" / "bk.png"));
        }
    }
}

TEST_F(BoardWindowTest, SelectAndDeleteTable)
{
    // `index` and `remove` go into the message. For example, with pages 0, 1, 2 and page 2
    // current, deleting index 0 keeps page 2 current, although its index is now 1.
    struct Row {
        const char* name;
        int pages;
        int current;
        int index;
        bool remove;
        int pagesAfter;
        int currentAfter;  // index in the original list
    };
    const Row rows[] = {
        {"delete the current last page", 3, 2, 2, true, 2, 1},
        {"delete a page before the current one", 3, 2, 0, true, 2, 2},
        {"delete the current middle page", 3, 1, 1, true, 2, 2},
        {"delete the only page", 1, 0, 0, true, 1, 0},
        {"delete out of range", 3, 1, 3, true, 3, 1},
        {"select -1", 3, 1, -1, false, 3, 1},
        {"select 3", 3, 1, 3, false, 3, 1},
        {"select 2", 3, 1, 2, false, 3, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        board = std::make_unique<CrayvoMainWnd>(state);
        addPages(row.pages);
        // Remembered before the message, because a delete shifts the indexes. The pointer compared
        // at the end belongs to a page that stays in every row.
        std::vector<GraphicsPage*> original;
        for (const auto& p : board->pages())
            original.push_back(p.get());
        board->selectPage(row.current);
        const bool inRange = row.index >= 0 && row.index < row.pages;
        // The page's id travels beside its index. It is read before the page can be destroyed, and
        // rows without such a page send 0.
        post(UM_PAGE_SELECT, row.index, row.remove ? 1 : 0, inRange ? original[size_t(row.index)]->id() : uint64_t(0));
        EXPECT_EQ(int(board->pages().size()), row.pagesAfter);
        EXPECT_EQ(board->canvas().page(), original[size_t(row.currentAfter)]);
    }
}

TEST_F(BoardWindowTest, NextAndPreviousStopAtTheEnds)
{
    addPages(2);
    board->selectPage(0);
    // Set on the page and not on the canvas: coming back to this page below must bring its
    // viewport into the canvas.
    current().setViewport({-5, -5, 10, 10});
    board->selectPage(1);
    // A wParam of 1 goes forward and 0 goes back. On the last page forward changes nothing, and
    // neither does back on the first.
    post(UM_NEXT_PAGE, 1);
    EXPECT_EQ(board->currentPageIndex(), 1);
    EXPECT_TRUE(board->toolbar().states().previousPage);
    EXPECT_FALSE(board->toolbar().states().nextPage);
    post(UM_NEXT_PAGE, 0);
    EXPECT_EQ(board->currentPageIndex(), 0);
    expectViewport(board->canvas().viewport(), {-5, -5, 10, 10});
    post(UM_NEXT_PAGE, 0);
    EXPECT_EQ(board->currentPageIndex(), 0);
    EXPECT_FALSE(board->toolbar().states().previousPage);
    EXPECT_TRUE(board->toolbar().states().nextPage);
}

TEST_F(BoardWindowTest, SameFileTwiceGivesOneSelectedPicture)
{
    const auto path = folder / "a.png";
    writePicture(path, 0xFFC03030);
    post(UM_INSERT_IMAGE, 0, 0, path.wstring());
    ASSERT_EQ(current().items().size(), 1u);
    EXPECT_EQ(board->canvas().tool(), TOOL_SELECT);
    // Deselected, so that the selection checked below can only come from the second insert.
    current().deselectAll();
    post(UM_INSERT_IMAGE, 0, 0, path.wstring());
    ASSERT_EQ(current().items().size(), 1u);
    EXPECT_TRUE(current().items()[0]->isSelected());
    // Another file with other bytes is a second picture, laid out beside it.
    const auto other = folder / "b.png";
    writePicture(other, 0xFF30C030);
    post(UM_INSERT_IMAGE, 0, 0, other.wstring());
    ASSERT_EQ(current().items().size(), 2u);
    EXPECT_FALSE(current().items()[0]->isSelected());
    EXPECT_TRUE(current().items()[1]->isSelected());
    // The first picture's right edge may pass the second one's left edge by less than one unit,
    // which leaves room for rounding.
    EXPECT_LT(current().items()[0]->rect().right(), current().items()[1]->rect().x + 1);
}

TEST_F(BoardWindowTest, AnimatedInsertReplacesThePage)
{
    QImage background(200, 100, QImage::Format_RGB32);
    background.fill(0xFF808080);
    // The page is empty, so the background goes onto it. With the box it then holds two items, and
    // the animated insert must replace both, even the background that an ordinary clear keeps.
    board->addPage(&background, true);
    addBox(current());
    const auto path = folder / "fly.png";
    writePicture(path, 0xFF3030C0, 400, 300);
    state.animateNextInsert = 1;
    post(UM_INSERT_IMAGE, 0, 0, path.wstring());
    ASSERT_EQ(current().items().size(), 1u);
    auto* picture = dynamic_cast<ImageItem*>(current().items()[0]);
    ASSERT_NE(picture, nullptr);
    // The width tells the new picture from the background, which is 200 wide and an ImageItem too.
    EXPECT_EQ(picture->pictureWidth(), 400);
    EXPECT_TRUE(picture->isSelected());
    // The request counts for one insert: handling the message sets it back to 0.
    EXPECT_EQ(state.animateNextInsert.load(), 0);
    EXPECT_EQ(board->canvas().tool(), TOOL_SELECT);
    // The wait below runs the event loop, in which the animation moves the picture upwards. It
    // ends as soon as y has dropped, so the 20 seconds are just the limit for a slow machine.
    const RectF start = picture->rect();
    EXPECT_TRUE(QTest::qWaitFor([&] { return picture->rect().y < start.y; }, 20000)) << "the picture flies in";
}

TEST_F(BoardWindowTest, FilesThatAreNoPicturesAddNothing)
{
    const auto text = folder / "notes.png";
    {
        FILE* f = std::fopen(text.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("not a picture\n", f);
        std::fclose(f);
    }
    // A pipe without a writer: opening it for reading in the usual way would block, and the test
    // would hang instead of failing.
    const auto fifo = folder / "pipe.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: 300 MB of zeros without the disk space.
    const auto huge = folder / "zeros.png";
    {
        const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 300ll << 20), 0);
        ::close(fd);
    }
    // Text, pipe, oversized file, missing file and folder each go through the message and the
    // direct call. Neither may leave an item in the page's ownership or change the tool.
    for (const auto& path : {text, fifo, huge, folder / "missing.png", folder.path()}) {
        SCOPED_TRACE(path.string());
        post(UM_INSERT_IMAGE, 0, 0, path.wstring());
        board->insertImageFile(path);
        EXPECT_EQ(current().ownedCount(), 0u);
        EXPECT_EQ(board->canvas().tool(), TOOL_PEN);
    }
}

TEST_F(BoardWindowTest, InsertImageFileFitsAndSelects)
{
    const auto path = folder / "menu.png";
    writePicture(path, 0xFFA0A030, 100, 50);
    board->insertImageFile(path);
    ASSERT_EQ(current().items().size(), 1u);
    const GraphicsItem* picture = current().items()[0];
    EXPECT_EQ(board->canvas().tool(), TOOL_SELECT);
    // The tool changed, so everything was deselected, the new picture too.
    EXPECT_FALSE(picture->isSelected());
    // The picture is smaller than the board and keeps its own width of 100.
    EXPECT_FLOAT_EQ(picture->rect().width, 100);
    // Without a current page nothing is made (and nothing leaks).
    GraphicsPage* page = &current();
    // From here on current() must not be used, since it dereferences the canvas's page. That is
    // why the page was remembered above.
    board->canvas().setPage(nullptr, false);
    board->insertImageFile(path);
    post(UM_INSERT_IMAGE, 0, 0, path.wstring());
    EXPECT_EQ(page->ownedCount(), 1u);
}

TEST_F(BoardWindowTest, ClearAllLeavesOneEmptyPageHidden)
{
    board->showBoard(true, true);
    addPages(4);
    addBox(current());
    deliver();
    board->canvas().grab();  // the first paint makes the layers
    board->selectPage(0);
    board->selectPage(3);
    EXPECT_GT(board->canvas().renderer().keptPages(), 0u) << "pages left keep their layers";
    // Drops the report of showing the board, so that the comparison at the end sees what the clear
    // itself causes.
    owner.received.clear();
    post(UM_CLEAR_ALL, 0);
    EXPECT_EQ(board->canvas().renderer().keptPages(), 0u) << "nothing kept of destroyed pages";
    ASSERT_EQ(board->pages().size(), 1u);
    EXPECT_EQ(board->currentPageIndex(), 0);
    EXPECT_EQ(current().ownedCount(), 0u);
    EXPECT_FALSE(board->isVisible());
    EXPECT_FALSE(state.boardVisible.load());
    // One report of hiding: 4 is the code outside annotation mode and 0 stands for hidden.
    EXPECT_EQ(owner.boardReports(), (std::vector<std::tuple<int, intptr_t, intptr_t>>{{UM_DRAWING_BOARD, 4, 0}}));
}

TEST_F(BoardWindowTest, ShowAndHideReportRealChangesOnly)
{
    board->showBoard(true, true);
    deliver();
    EXPECT_TRUE(board->isVisible());
    EXPECT_TRUE(state.boardVisible.load());
    EXPECT_TRUE(board->toolbar().isVisible());
    EXPECT_TRUE(board->windowFlags() & Qt::WindowStaysOnTopHint);
    board->showBoard(true, true);
    deliver();
    using Reports = std::vector<std::tuple<int, intptr_t, intptr_t>>;
    // Two calls to show gave one report, because the second found the board visible already.
    EXPECT_EQ(owner.boardReports(), (Reports{{UM_DRAWING_BOARD, 4, 1}}));

    // Esc hides with notification; Enter does nothing.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&board->canvas(), &enter);
    EXPECT_TRUE(board->isVisible());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&board->canvas(), &esc);
    deliver();
    EXPECT_FALSE(board->isVisible());
    EXPECT_FALSE(board->toolbar().isVisible());
    // The board is already hidden by Esc, so this call must add no report even though it asks for
    // one.
    board->showBoard(true, false);
    deliver();
    EXPECT_EQ(owner.boardReports(), (Reports{{UM_DRAWING_BOARD, 4, 1}, {UM_DRAWING_BOARD, 4, 0}}));

    // A close request only hides; without notification nothing is posted.
    board->showBoard(false, true);
    // An open pane, to check that closing the board hides its panes as well.
    board->togglePaneCentered(CrayvoMainWnd::PANE_BRUSH, 10, 10);
    // close() returns false because the board refuses the close event and just hides, so the
    // object lives on for the next show.
    EXPECT_FALSE(board->close());
    deliver();
    EXPECT_FALSE(board->isVisible());
    EXPECT_FALSE(board->pane(CrayvoMainWnd::PANE_BRUSH).isVisible());
    // Two reports from before and one for this hide. The show without notification added none.
    EXPECT_EQ(owner.boardReports().size(), 3u);
    EXPECT_EQ(owner.boardReports().back(), (std::tuple<int, intptr_t, intptr_t>{UM_DRAWING_BOARD, 4, 0}));

    // UM_CLOSE hides; the top-most flag is read at the next show.
    state.topMost = 0;
    // The board is hidden at this point, so this is a real show and picks up the changed flag.
    board->showBoard(true, true);
    EXPECT_FALSE(board->windowFlags() & Qt::WindowStaysOnTopHint);
    post(UM_CLOSE, 0);
    EXPECT_FALSE(board->isVisible());
}

TEST_F(BoardWindowTest, AnnotationModeReportsWithCodeThreeAndNoFocus)
{
    state.context.annotationMode = true;
    board->showBoard(true, true);
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(board.get(), &activate);
    board->showBoard(true, false);
    deliver();
    using Reports = std::vector<std::tuple<int, intptr_t, intptr_t>>;
    EXPECT_EQ(owner.boardReports(), (Reports{{UM_DRAWING_BOARD, 3, 1}, {UM_DRAWING_BOARD, 3, 0}}));
    EXPECT_FALSE(owner.has(UM_BOARD_FOCUS));

    state.context.annotationMode = false;
    // The same event now does reach the owner, which proves that its absence above was due to
    // annotation mode.
    QCoreApplication::sendEvent(board.get(), &activate);
    deliver();
    EXPECT_TRUE(owner.has(UM_BOARD_FOCUS));
}

TEST_F(BoardWindowTest, PanesToggleOneAtATime)
{
    board->togglePaneCentered(CrayvoMainWnd::PANE_BRUSH, 100, 200);
    EXPECT_TRUE(board->pane(CrayvoMainWnd::PANE_BRUSH).isVisible());
    // Opening a pane closes the one that was open. Calling again for the pane that is open closes
    // it, as the second call for the shape pane shows.
    board->togglePaneAt(CrayvoMainWnd::PANE_SHAPE, 5, 6);
    EXPECT_FALSE(board->pane(CrayvoMainWnd::PANE_BRUSH).isVisible());
    EXPECT_TRUE(board->pane(CrayvoMainWnd::PANE_SHAPE).isVisible());
    // The shape pane's corner at the screen point, its bottom there.
    EXPECT_EQ(board->pane(CrayvoMainWnd::PANE_SHAPE).geometry().topLeft(),
              board->mapFromGlobal(QPoint(5, 6)) - QPoint(0, 256));
    board->togglePaneAt(CrayvoMainWnd::PANE_SHAPE, 5, 6);
    EXPECT_FALSE(board->pane(CrayvoMainWnd::PANE_SHAPE).isVisible());

    board->togglePageStrip();
    const PaneSlot& strip = board->pane(CrayvoMainWnd::PANE_PAGE);
    EXPECT_TRUE(strip.isVisible());
    // The strip stands at the right edge and ends above the toolbar: on 1920 x 1080 it is at x
    // 1556, 364 wide and 1010 high.
    EXPECT_EQ(strip.geometry(), QRect(board->width() - 364, 0, 364, board->height() - 70));
    board->togglePageStrip();
    EXPECT_FALSE(strip.isVisible());
}

TEST_F(BoardWindowTest, MessagesReachTheCanvas)
{
    const auto path = folder / "z.png";
    writePicture(path, 0xFF20A0A0, 400, 200);
    post(UM_INSERT_IMAGE, 0, 0, path.wstring());
    ASSERT_EQ(current().items().size(), 1u);
    GraphicsItem* picture = current().items()[0];
    // Read after the insert, since fitting the picture may have changed its size. One zoom step
    // then makes it a tenth wider.
    const float width = picture->rect().width;
    post(UM_IMAGE_ZOOM, 1);
    EXPECT_NEAR(picture->rect().width, width * 1.1f, 0.01f);
    post(UM_ROTATE, -30);
    EXPECT_FLOAT_EQ(picture->angle(), -30);
    post(UM_INPUT_TEXT, 0, 0, std::wstring(L"text"));
    EXPECT_EQ(current().items().size(), 1u);
    // The item is named by its id, not by a pointer, so the message stays harmless for the sender
    // to queue.
    post(UM_DELETE_ITEM, picture->id());
    EXPECT_TRUE(current().items().empty());
}

TEST_F(BoardWindowTest, FollowsThePrimaryScreensSize)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect old = screen->geometry();
    QWindowSystemInterface::handleScreenGeometryChange(screen, QRect(0, 0, 1280, 720), QRect(0, 0, 1280, 720));
    QCoreApplication::processEvents();
    EXPECT_EQ(board->geometry(), QRect(0, 0, 1280, 720));
    EXPECT_EQ(board->canvas().geometry(), QRect(0, 0, 1280, 720));
    EXPECT_EQ(board->toolbar().geometry(), QRect(0, 650, 1280, 70));
    // The primary screen is shared by all tests in the process, so its old size has to come back.
    QWindowSystemInterface::handleScreenGeometryChange(screen, old, old);
    QCoreApplication::processEvents();
    EXPECT_EQ(board->geometry(), old);
}

}  // namespace

// The toolbar's number and its previous, next, undo and redo follow the
// board after every change of its pages, whoever made it: a clear, the
// board's next open, a page-strip delete of the current page or another.
TEST_F(BoardWindowTest, ToolbarFollowsClearOpenAndStripDeletes)
{
    // The toolbar's state as one value, so that each step compares number and buttons at once and
    // a failure can't hide behind an earlier one.
    struct Shown {
        int number;
        bool previous, next, undo, redo;
        bool operator==(const Shown&) const = default;
    };
    // Also checks that the previous and undo buttons agree with the states, so every comparison
    // covers what the user can press.
    auto shown = [this] {
        const PaneToolbar& bar = board->toolbar();
        const ToolbarStates& s = bar.states();
        EXPECT_EQ(bar.button(PaneToolbar::PREVIOUS).enabled, s.previousPage);
        EXPECT_EQ(bar.button(PaneToolbar::UNDO).enabled, s.undo);
        return Shown{s.pageNumber, s.previousPage, s.nextPage, s.undo, s.redo};
    };
    // The box goes straight to the page, past the board, so the toolbar has to be told to look
    // again before undo shows as possible.
    auto onThirdOfThree = [this] {
        addPages(3);
        board->selectPage(2);
        addBox(current());
        post(UM_REFRESH_TOOLBAR, 0);
    };
    // Sends what the page strip sends for a delete: the index, 1 for remove, and the page's id.
    auto stripDelete = [this](int index) {
        post(UM_PAGE_SELECT, index, 1, board->pages()[size_t(index)]->id());
    };
    onThirdOfThree();
    ASSERT_EQ(shown(), (Shown{3, true, false, true, false}));
    post(UM_CLEAR_ALL, 0);
    EXPECT_EQ(shown(), (Shown{1, false, false, false, false})) << "after a clear";
    board->showBoard(false, true);
    EXPECT_EQ(shown(), (Shown{1, false, false, false, false})) << "after the next open";

    onThirdOfThree();
    stripDelete(2);
    ASSERT_EQ(board->pages().size(), 2u);
    EXPECT_EQ(shown(), (Shown{2, true, false, false, false})) << "the current last page deleted";
    // The page on show stays the same, but its number drops from 2 to 1 and no page is left before
    // it.
    stripDelete(0);
    ASSERT_EQ(board->pages().size(), 1u);
    EXPECT_EQ(shown(), (Shown{1, false, false, false, false})) << "a page before the current one deleted";
}
