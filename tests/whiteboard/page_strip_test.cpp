// The page strip on a real board (offscreen) whose pages each hold a picture
// of their own colour: its geometry, lazy thumbnails, real clicks, wheel
// turns, thumb drags and keys, deletion, and requests that went stale.
#include "canvas_test_support.h"

#include "whiteboard/board_messages.h"
#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/panes/pane_page.h"
#include "whiteboard/panes/pane_toolbar.h"

#include <QScreen>
#include <QTest>
#include <QWheelEvent>
#include <qpa/qwindowsysteminterface.h>

#include <tuple>

namespace {

using Request = std::tuple<intptr_t, intptr_t>;  // index, 0 switch / 1 delete

TEST(PageStripGeometryTest, Table)
{
    struct Row {
        int count, height;
        float scroll;
        bool scrolls;
        int y0;
    };
    const Row rows[] = {
        {5, 700, 0, false, 8},      // 672 <= 684
        {5, 700, 1, false, 8},      // a scroll position without scrolling changes nothing
        {6, 700, 0, true, 8},       // 808 > 684
        {6, 700, 1, true, 8 - 124},
        {20, 700, 0.05f, true, -93},  // trunc(8 - 0.05 x 2028)
        {0, 700, 0, false, 8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.count << " entries at scroll " << r.scroll);
        const PageStripGeometry g{364, r.height, r.count, r.scroll};
        EXPECT_EQ(g.x0(), 68);
        EXPECT_EQ(g.visibleHeight(), r.height - 16);
        EXPECT_EQ(g.scrolls(), r.scrolls);
        EXPECT_EQ(g.y0(), r.y0);
        if (r.scrolls && r.scroll == 1) {
            EXPECT_EQ(g.thumbnailRect(r.count - 1).bottom() + 1, r.height - g.gap);
            EXPECT_EQ(g.scrollThumb(), QRect(330, 700 - 8 - 100, 34, 100));
        }
    }
    // A strip too low for the thumb to travel.
    EXPECT_LE((PageStripGeometry{364, 116, 3, 0}.thumbTravel()), 0);
    for (const auto& [entries, pixels] : {std::pair{9, 18}, {10, 14}, {99, 14}, {100, 12}})
        EXPECT_EQ(PageStripGeometry::numberPixelSize(entries), pixels) << entries;
}

// Records the page requests that reach the board, in order, and lets them through.
class RequestRecorder : public QObject {
public:
    std::vector<Request> requests;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (WindowMessage::isWindowMessage(e)) {
            const auto* m = static_cast<WindowMessage*>(e);
            if (m->message() == UM_PAGE_SELECT)
                requests.emplace_back(m->wParam(), m->lParam());
        }
        return false;
    }
};

class PageStripTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureWidgetApp();
        // 770 high: the strip is 700 high above the 70-pixel toolbar.
        QScreen* screen = QGuiApplication::primaryScreen();
        QWindowSystemInterface::handleScreenGeometryChange(screen, QRect(0, 0, 1280, 770), QRect(0, 0, 1280, 770));
        QCoreApplication::processEvents();
        setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
        const BoardContext ctx = makeContext(0, 0);
        state.context.deleteIcon = ctx.deleteIcon;
        state.context.rotateIcon = ctx.rotateIcon;
    }
    void TearDown() override
    {
        board.reset();
        QCoreApplication::sendPostedEvents();
    }
    static uint32_t colourOf(int page) { return QColor::fromHsv(page * 47 % 360, 255, 220).rgba(); }
    // A shown board of `count` pages, each covered by a picture of its colour,
    // the first page current.
    void makeBoard(int count)
    {
        board = std::make_unique<CrayvoMainWnd>(state);
        board->installEventFilter(&recorder);
        board->showBoard(false, true);
        while (int(board->pages().size()) < count)
            board->addPage(nullptr, false);
        const QSize s = state.context.boardSize();
        for (int i = 0; i < count; ++i) {
            GraphicsPage& page = *board->pages()[size_t(i)];
            const RectF all(float(-s.width() / 2), float(-s.height() / 2), float(s.width()), float(s.height()));
            page.addItem(solidPicture(page, folder, colourOf(i), 32, 18, all));
        }
        board->selectPage(0);
        flush();
    }
    PanePage& strip() { return *static_cast<PanePage*>(board->pane(CrayvoMainWnd::PANE_PAGE).window()); }
    void open()
    {
        board->togglePageStrip();
        ASSERT_TRUE(strip().isVisible());
        ASSERT_EQ(strip().size(), QSize(364, 700));
        strip().setClock([this] { return clock; });
    }
    void reopen()
    {
        board->togglePageStrip();
        clock += 1000;
        open();
    }
    void flush()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }
    QPoint entryCentre(int index) { return strip().stripGeometry().thumbnailRect(index).center(); }
    QPoint deleteCentre(int index)
    {
        const FakeButton& b = strip().entries()[size_t(index)]->deleteButton;
        return {b.x + b.width / 2, b.y + b.height / 2};
    }
    void click(QPoint at)
    {
        QTest::mouseClick(&strip(), Qt::LeftButton, {}, at);
        flush();
    }
    void wheel(int notches)
    {
        for (int i = 0; i < std::abs(notches); ++i) {
            const QPoint at(180, 300);
            QWheelEvent e(at, strip().mapToGlobal(at), {}, QPoint(0, notches > 0 ? -120 : 120), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&strip(), &e);
        }
    }
    void drag(QPoint from, QPoint to)
    {
        QTest::mousePress(&strip(), Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, to, strip().mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&strip(), &move);
        QTest::mouseRelease(&strip(), Qt::LeftButton, {}, to);
        flush();
    }
    std::vector<bool> marks()
    {
        std::vector<bool> m;
        for (const auto& e : strip().entries())
            m.push_back(e->selected);
        return m;
    }
    bool scrollBarShown() { return pixelNear(strip().picture(), 347, 400, 0xFFC8C8C8, 3); }

    ScratchFolder folder;
    CrayvoState state;
    RequestRecorder recorder;
    int64_t clock = 100000;
    std::unique_ptr<CrayvoMainWnd> board;
};

TEST_F(PageStripTest, FiveFitWithoutAScrollBarASixthBringsIt)
{
    makeBoard(5);
    open();
    EXPECT_FALSE(strip().stripGeometry().scrolls());
    EXPECT_FALSE(scrollBarShown());
    for (int i = 0; i < 5; ++i) {
        const FakeButton& b = strip().entries()[size_t(i)]->deleteButton;
        EXPECT_TRUE(b.visible);
        EXPECT_EQ(QRect(b.x, b.y, b.width, b.height), QRect(296, 8 + 136 * i + 48, 32, 32));
    }
    // The wheel does nothing on a strip that does not scroll.
    wheel(1);
    EXPECT_EQ(strip().scroll(), 0.f);

    board->togglePageStrip();
    board->addPage(nullptr, false);
    clock += 1000;
    open();
    EXPECT_TRUE(strip().stripGeometry().scrolls());
    EXPECT_TRUE(scrollBarShown());
}

TEST_F(PageStripTest, ThumbnailsShowTheirPagesAndTheMarkTheCurrentOne)
{
    makeBoard(3);
    board->selectPage(1);
    open();
    ASSERT_EQ(strip().entries().size(), 3u);
    EXPECT_EQ(marks(), (std::vector<bool>{false, true, false}));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QImage& t = strip().entries()[size_t(i)]->thumbnail;
        ASSERT_EQ(t.size(), QSize(228, 128));
        EXPECT_TRUE(pixelNear(t, 114, 64, colourOf(i), 2));
        const QPoint c = entryCentre(i);
        EXPECT_TRUE(pixelNear(strip().picture(), c.x(), c.y(), colourOf(i), 2));
    }
    // The translucent green mark beside the selected thumbnail only.
    auto greenish = [&](int y) {
        const QColor p = strip().picture().pixelColor(62, y);
        return p.green() > p.red() + 20;
    };
    EXPECT_FALSE(greenish(entryCentre(0).y()));
    EXPECT_TRUE(greenish(entryCentre(1).y()));
}

TEST_F(PageStripTest, OnlyEntriesInViewAreRenderedOncePerOpening)
{
    makeBoard(20);
    open();
    EXPECT_EQ(strip().thumbnailsMade(), 6);  // tops 8 .. 688 of 700
    wheel(1);
    EXPECT_FLOAT_EQ(strip().scroll(), 0.05f);
    EXPECT_EQ(strip().thumbnailsMade(), 6);  // entry 6's top is at 723
    wheel(1);
    EXPECT_EQ(strip().thumbnailsMade(), 7);
    wheel(-1);
    EXPECT_EQ(strip().thumbnailsMade(), 7);
    EXPECT_FLOAT_EQ(strip().scroll(), 0.05f);
    // Clamped at both ends.
    wheel(-5);
    EXPECT_EQ(strip().scroll(), 0.f);
    wheel(25);
    EXPECT_EQ(strip().scroll(), 1.f);
    EXPECT_TRUE(strip().entries()[19]->deleteButton.visible);
    EXPECT_FALSE(strip().entries()[0]->deleteButton.visible);

    // A new opening renders what is in view again, at the kept position.
    const int before = strip().thumbnailsMade();
    reopen();
    EXPECT_EQ(strip().scroll(), 1.f);
    EXPECT_EQ(strip().thumbnailsMade(), before + 6);
    EXPECT_TRUE(strip().entries()[0]->thumbnail.isNull());
    EXPECT_FALSE(strip().entries()[19]->thumbnail.isNull());
}

TEST_F(PageStripTest, DraggingTheThumbToTheBottomScrollsToTheEnd)
{
    makeBoard(20);
    open();
    const QRect thumb = strip().stripGeometry().scrollThumb();
    ASSERT_EQ(thumb, QRect(330, 8, 34, 100));
    drag(thumb.center(), thumb.center() + QPoint(0, 2000));
    EXPECT_EQ(strip().scroll(), 1.f);
    EXPECT_EQ(strip().stripGeometry().thumbnailRect(19).bottom() + 1, 700 - 8);
    EXPECT_TRUE(pixelNear(strip().picture(), entryCentre(19).x(), entryCentre(19).y(), colourOf(19), 2));
    // Halfway back up.
    const QRect bottom = strip().stripGeometry().scrollThumb();
    drag(bottom.center(), bottom.center() - QPoint(0, 292));
    EXPECT_FLOAT_EQ(strip().scroll(), 0.5f);
    // A drag that starts off the thumb moves nothing.
    drag({347, 680}, {347, 20});
    EXPECT_FLOAT_EQ(strip().scroll(), 0.5f);
    EXPECT_TRUE(recorder.requests.empty());

    // On a strip too low for the thumb to travel a drag leaves the position.
    strip().resize(364, 110);
    strip().fill(board->pages(), board->canvas().page());
    ASSERT_TRUE(strip().stripGeometry().scrolls());
    const QRect low = strip().stripGeometry().scrollThumb();
    drag(low.center(), low.center() + QPoint(0, 30));
    EXPECT_FLOAT_EQ(strip().scroll(), 0.5f);
}

TEST_F(PageStripTest, ClickingAThumbnailSwitchesToItsPage)
{
    makeBoard(4);
    open();
    click(entryCentre(2));
    EXPECT_EQ(recorder.requests, (std::vector<Request>{{2, 0}}));
    EXPECT_EQ(board->currentPageIndex(), 2);
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, true, false}));
    // The number column and the scroll bar column are not the entry's.
    click({30, entryCentre(1).y()});
    click({340, entryCentre(1).y()});
    EXPECT_EQ(recorder.requests.size(), 1u);
}

TEST_F(PageStripTest, DeleteTable)
{
    // One page: no button, and a click request for its button does nothing.
    makeBoard(1);
    open();
    const FakeButton& only = strip().entries()[0]->deleteButton;
    EXPECT_FALSE(only.visible);
    postWindowMessage(&strip(), UM_BUTTON_CLICK, intptr_t(only.id()));
    flush();
    EXPECT_EQ(strip().entries().size(), 1u);
    EXPECT_EQ(board->pages().size(), 1u);
    EXPECT_TRUE(recorder.requests.empty());

    // The second of three: switch, then delete, and the same page current
    // on both sides.
    makeBoard(3);
    open();
    GraphicsPage* third = board->pages()[2].get();
    const QPoint button = deleteCentre(1);
    QTest::mousePress(&strip(), Qt::LeftButton, {}, button);
    flush();
    EXPECT_EQ(recorder.requests, (std::vector<Request>{{1, 0}}));
    EXPECT_EQ(board->currentPageIndex(), 1);
    QTest::mouseRelease(&strip(), Qt::LeftButton, {}, button);
    flush();
    EXPECT_EQ(recorder.requests, (std::vector<Request>{{1, 0}, {1, 1}}));
    ASSERT_EQ(board->pages().size(), 2u);
    EXPECT_EQ(board->canvas().page(), third);
    ASSERT_EQ(strip().entries().size(), 2u);
    EXPECT_EQ(marks(), (std::vector<bool>{false, true}));
    EXPECT_EQ(strip().entries()[1]->page, third);
    // Two left: the buttons stay; one left: hidden.
    EXPECT_TRUE(strip().entries()[0]->deleteButton.visible);
    click(deleteCentre(1));
    ASSERT_EQ(board->pages().size(), 1u);
    EXPECT_FALSE(strip().entries()[0]->deleteButton.visible);
}

TEST_F(PageStripTest, KeysMoveTheSelectionWithinTheEntries)
{
    makeBoard(3);
    open();
    QTest::keyClick(&strip(), Qt::Key_Up);
    flush();
    EXPECT_TRUE(recorder.requests.empty());
    QTest::keyClick(&strip(), Qt::Key_Down);
    QTest::keyClick(&strip(), Qt::Key_Down);
    flush();
    EXPECT_EQ(recorder.requests, (std::vector<Request>{{1, 0}, {2, 0}}));
    EXPECT_EQ(board->currentPageIndex(), 2);
    QTest::keyClick(&strip(), Qt::Key_Down);
    flush();
    EXPECT_EQ(recorder.requests.size(), 2u);
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, true}));

    // Nothing selected: up selects the last entry, down nothing.
    strip().fill(board->pages(), nullptr);
    recorder.requests.clear();
    QTest::keyClick(&strip(), Qt::Key_Down);
    flush();
    EXPECT_TRUE(recorder.requests.empty());
    board->selectPage(0);
    QTest::keyClick(&strip(), Qt::Key_Up);
    flush();
    EXPECT_EQ(recorder.requests, (std::vector<Request>{{2, 0}}));
    EXPECT_EQ(board->currentPageIndex(), 2);
}

// The strip is open when the host clears the board and adds a page: neither
// a click in flight nor a request naming an old page touches the new pages.
TEST_F(PageStripTest, RequestsForPagesThatWentAreDropped)
{
    makeBoard(3);
    open();
    std::vector<uint64_t> oldIds;
    for (const auto& p : board->pages())
        oldIds.push_back(p->id());
    const QPoint button = deleteCentre(2);
    QTest::mousePress(&strip(), Qt::LeftButton, {}, button);
    postWindowMessage(board.get(), UM_CLEAR_ALL);
    flush();
    // The host's newPage on a page with something on it.
    board->showBoard(false, true);
    GraphicsPage& fresh = *board->pages()[0];
    fresh.addItem(solidPicture(fresh, folder, 0xFF102030, 8, 8, RectF(0, 0, 40, 40)));
    board->addPage(nullptr, true);
    ASSERT_EQ(board->pages().size(), 2u);
    GraphicsPage* added = board->canvas().page();
    QTest::mouseRelease(&strip(), Qt::LeftButton, {}, button);
    flush();
    EXPECT_FALSE(strip().isVisible());
    EXPECT_TRUE(strip().entries().empty());

    for (const auto& [index, remove] : {std::pair{0, 1}, {1, 1}, {0, 0}}) {
        postWindowMessage(board.get(), UM_PAGE_SELECT, index, remove, oldIds[size_t(index)]);
        flush();
    }
    // A request without the page's id is not taken either.
    postWindowMessage(board.get(), UM_PAGE_SELECT, 0, 1);
    flush();
    ASSERT_EQ(board->pages().size(), 2u);
    EXPECT_EQ(board->pages()[0].get(), &fresh);
    EXPECT_EQ(board->canvas().page(), added);
}

// The strip over a board of eight pages, written for a look at it.
TEST_F(PageStripTest, Screenshot)
{
    makeBoard(8);
    board->selectPage(2);
    open();
    wheel(1);
    const QImage shot = board->grab().toImage();
    EXPECT_TRUE(pixelNear(shot, 1280 - 364 + entryCentre(3).x(), entryCentre(3).y(), colourOf(3), 2));
    shot.save(QStringLiteral(QV_BINARY_DIR "/tests/page_strip.png"));
    // Run on an X server by hand (QT_QPA_PLATFORM=xcb), the screen as it shows.
    if (QGuiApplication::platformName() == "xcb" && QTest::qWaitForWindowExposed(board.get(), 30000)) {
        // Saved once the screen shows the strip.
        QImage screen;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
                const QPoint at = board->mapToGlobal(QPoint(1280 - 364, 0) + entryCentre(3));
                return screen.valid(at) && pixelNear(screen, at.x(), at.y(), colourOf(3), 2);
            },
            20'000));
        screen.save(QStringLiteral(QV_BINARY_DIR "/tests/page_strip_x11.png"));
    }
}

}  // namespace
