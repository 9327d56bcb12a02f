// The desktop capture's pieces on the offscreen platform: the selection
// frame's hit codes and drags, the region window with real mouse events
// over a fixture desktop, the capture file, and the capture toolbar.
#include "capture_test_support.h"

#include "whiteboard/capture/capture_file.h"
#include "whiteboard/capture/my_tracker.h"
#include "whiteboard/board_utilities.h"

#include <QMessageBox>
#include <QScreen>

#include <sys/stat.h>

namespace {

// Gives the permission bits, or -1 when the path cannot be examined, which no expected mode can
// equal.
int fileMode(const std::filesystem::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// QImage comparison depends on the format, and a PNG may load in another one than the fixture's,
// so both sides are brought to RGB32. An unreadable file gives a null image, which differs from
// any real picture.
QImage loadRgb32(const std::filesystem::path& path)
{
    return QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_RGB32);
}

// The codes follow a numeric keypad: 7, 8, 9 along the top edge, 4, 5, 6 across the middle, 1, 2,
// 3 along the bottom, with 5 for the inside and -1 for a miss. Handles win over the inside, and
// they also reach outward: 7 pixels beyond the right edge still hits, 9 does not.
TEST(MyTrackerTest, HitCodes)
{
    MyTracker t;
    t.setRect(QRectF(100, 100, 200, 100));
    struct Case {
        QPointF point;
        int hit;
    };
    const Case cases[] = {
        {{100, 200}, 1}, {{200, 200}, 2}, {{300, 200}, 3}, {{100, 150}, 4},
        {{300, 150}, 6}, {{100, 100}, 7}, {{200, 100}, 8}, {{300, 100}, 9},
        {{150, 130}, 5},
        {{105, 105}, 7},   // in the handle and the rectangle: the handle
        {{295, 195}, 3},
        {{307, 150}, 6},   // a handle reaches half its size outside
        {{309, 150}, -1},
        {{50, 50}, -1},
        {{200, 201}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.hitTest(c.point), c.hit) << c.point.x() << "," << c.point.y();

    // At 8 pixels wide the frame does not count as a selection, so its centre, corners and edge
    // all miss, even where handles would be.
    t.setRect(QRectF(100, 100, 8, 50));  // no selection
    EXPECT_FALSE(t.hasSelection());
    for (QPointF p : {QPointF(104, 125), QPointF(100, 100), QPointF(108, 150), QPointF(104, 100)})
        EXPECT_EQ(t.hitTest(p), -1);
}

// A resize keeps the opposite corner or side fixed and normalises the result. Dragging handle 1 to
// (350, 50) holds the top-right corner (300, 100), so the frame becomes 300 to 350 across and 50
// to 100 down. Dragging handle 3 to (700, 500) is cut to the screen at (640, 480), giving 540 by
// 380.
TEST(MyTrackerTest, DragTable)
{
    const QRectF start(100, 100, 200, 100);
    const QSizeF screen(640, 480);
    MyTracker t;
    t.setRect(start);
    struct Case {
        int hit;
        QPointF press;
        QPointF pointer;
        QRectF expected;
    };
    // Columns are hit code, press point, pointer and expected frame; the press is left empty for
    // handles. A move shifts by pointer minus press: (230, 170) from (200, 150) adds (30, 20), so
    // the origin becomes (130, 120). Far to the lower right the origin stops at 640 - 200 = 440
    // and 480 - 100 = 380.
    const Case cases[] = {
        // Each handle dragged past the opposite corner or side flips.
        {1, {}, {350, 50}, {300, 50, 50, 50}},
        {2, {}, {200, 60}, {100, 60, 200, 40}},
        {3, {}, {40, 70}, {40, 70, 60, 30}},
        {4, {}, {360, 150}, {300, 100, 60, 100}},
        {6, {}, {60, 150}, {60, 100, 40, 100}},
        {7, {}, {340, 260}, {300, 200, 40, 60}},
        {8, {}, {200, 230}, {100, 200, 200, 30}},
        {9, {}, {50, 250}, {50, 200, 50, 50}},
        // A resize stops at the screen's edges.
        {3, {}, {700, 500}, {100, 100, 540, 380}},
        {7, {}, {-30, -40}, {0, 0, 300, 200}},
        // A move keeps the size and stays on the screen.
        {5, {200, 150}, {230, 170}, {130, 120, 200, 100}},
        {5, {200, 150}, {0, 0}, {0, 0, 200, 100}},
        {5, {200, 150}, {1000, 1000}, {440, 380, 200, 100}},
        // Outside the frame: the span from the press point.
        {-1, {10, 20}, {50, 70}, {10, 20, 40, 50}},
        {-1, {10, 20}, {5, 5}, {5, 5, 5, 15}},
    };
    for (const Case& c : cases) {
        // Only moves and new spans depend on where the button went down. A handle is taken as
        // pressed at its exact centre, so there is no grab offset and the dragged edge lands on
        // the pointer.
        const QPointF press = c.hit == 5 || c.hit == -1 ? c.press : t.handleCentre(c.hit);
        EXPECT_EQ(dragSelection(c.hit, start, press, c.pointer, screen), c.expected) << "hit " << c.hit;
    }
}

// Shows the region window at the origin over a 640 by 480 desktop, so window coordinates and
// desktop pixels coincide. The window is shown rather than run modally, which lets each test send
// events directly and read the state between them.
class RegionWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<CaptureWnd>(desktop, QPoint(0, 0), file);
        window->show();
    }
    void dclick(QPoint p) { QTest::mouseDClick(window.get(), Qt::LeftButton, {}, p); }
    QRectF selection() const { return window->tracker().rect(); }
    // The window's own picture, as the user sees it.
    QImage shown() const { return window->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // A veiled pixel has about half the brightness of the desktop in each channel, with 2 steps
    // allowed for rounding: 255 halves to 127, so 125 to 129 pass. Sample points need a bright
    // channel, since black looks the same with or without the veil.
    bool veiled(const QImage& picture, QPoint p) const
    {
        const QRgb d = desktop.pixel(p), s = picture.pixel(p);
        auto half = [](int shown, int original) { return std::abs(shown - original / 2) <= 2; };
        return half(qRed(s), qRed(d)) && half(qGreen(s), qGreen(d)) && half(qBlue(s), qBlue(d));
    }

    // Declared first so that the application exists before the window and outlives it; widgets
    // cannot be created without one.
    WidgetApp app;
    ScratchFolder folder;
    QImage desktop = quadrantDesktop();
    std::filesystem::path file = folder / "desktopcapture.png";
    std::unique_ptr<CaptureWnd> window;
};

TEST_F(RegionWindowTest, StartsOverTheMiddleQuarterVeiledAround)
{
    EXPECT_EQ(window->geometry(), QRect(0, 0, 640, 480));
    // The frame starts at a quarter of each dimension and covers half of it: 640 gives 160 and
    // 320, 480 gives 120 and 240.
    EXPECT_EQ(selection(), QRectF(160, 120, 320, 240));
    const QImage picture = shown();
    EXPECT_TRUE(veiled(picture, {50, 50}));
    EXPECT_TRUE(veiled(picture, {600, 450}));
    EXPECT_EQ(picture.pixel(300, 200), desktop.pixel(300, 200));
}

TEST_F(RegionWindowTest, DoubleClickInsideSavesTheCropPrivately)
{
    dclick({300, 200});
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(fileMode(file), 0600);
    EXPECT_EQ(loadRgb32(file), desktop.copy(160, 120, 320, 240));
}

TEST_F(RegionWindowTest, MovedSelectionIsSavedAtItsPlace)
{
    // The press is inside the frame, so the drag moves it by (33, -13), from (160, 120) to (193,
    // 107). The later double click at (300, 200) still falls inside the moved frame and saves it.
    QTest::mousePress(window.get(), Qt::LeftButton, {}, {300, 200});
    QTest::mouseMove(window.get(), {333, 187});
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, {333, 187});
    EXPECT_EQ(selection(), QRectF(193, 107, 320, 240));
    dclick({300, 200});
    EXPECT_EQ(loadRgb32(file), desktop.copy(193, 107, 320, 240));
}

TEST_F(RegionWindowTest, DoubleClickOutsideSelectsAllAndOnAHandleNothing)
{
    // A double click on a handle neither saves nor changes the frame, while one outside widens it
    // to the whole desktop.
    dclick({160, 120});  // the top-left handle
    EXPECT_EQ(selection(), QRectF(160, 120, 320, 240));
    EXPECT_TRUE(window->isVisible());
    dclick({20, 30});
    EXPECT_EQ(selection(), QRectF(0, 0, 640, 480));
    EXPECT_TRUE(window->isVisible());
    // The pointer has not moved, but the enlarged frame now lies under it, so the cursor must be
    // refreshed along with the selection.
    EXPECT_EQ(window->cursor().shape(), Qt::SizeAllCursor);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(RegionWindowTest, TinySelectionVeilsEverythingAndDoubleClickSelectsAll)
{
    // A new span from outside the frame, 8 pixels wide: no selection.
    QTest::mousePress(window.get(), Qt::LeftButton, {}, {20, 20});
    QTest::mouseMove(window.get(), {28, 60});
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, {28, 60});
    EXPECT_EQ(selection(), QRectF(20, 20, 8, 40));
    const QImage picture = shown();
    for (QPoint p : {QPoint(24, 40), QPoint(320, 240), QPoint(600, 20)})
        EXPECT_TRUE(veiled(picture, p)) << p.x() << "," << p.y();
    // The point lies within the 8 pixel span, but a span that small has no inside to hit. The
    // click counts as outside and selects the whole desktop instead of saving.
    dclick({24, 40});
    EXPECT_EQ(selection(), QRectF(0, 0, 640, 480));
}

TEST_F(RegionWindowTest, CursorFollowsTheHitCode)
{
    // Points sit on the starting frame's handles, one inside it and one outside. Opposite corners
    // share a diagonal: bottom-left and top-right use one shape, bottom-right the other.
    const std::pair<QPoint, Qt::CursorShape> cases[] = {
        {{160, 360}, Qt::SizeBDiagCursor}, {{320, 360}, Qt::SizeVerCursor}, {{480, 360}, Qt::SizeFDiagCursor},
        {{160, 240}, Qt::SizeHorCursor},   {{300, 200}, Qt::SizeAllCursor}, {{480, 120}, Qt::SizeBDiagCursor},
        {{20, 20}, Qt::ArrowCursor},
    };
    for (const auto& [p, shape] : cases) {
        QTest::mouseMove(window.get(), p);
        EXPECT_EQ(window->cursor().shape(), shape) << p.x() << "," << p.y();
    }
}

TEST_F(RegionWindowTest, EscapeCancelsEnterDoesNot)
{
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    // A dialog's result is Rejected even before it closes, so the visibility checks are what show
    // that Escape, and not Enter, ended it.
    EXPECT_EQ(window->result(), QDialog::Rejected);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(RegionWindowTest, FailedSaveTellsTheUserAndStaysOpen)
{
    // A folder under the target name makes the save fail at the point of replacing the file,
    // whatever rights the user running the test has.
    std::filesystem::create_directory(file);  // the file cannot replace a folder
    QString text, title;
    // Set up before the double click, because the message box has to be read and accepted while it
    // is open.
    whenShown<QMessageBox>([&](QMessageBox& box) {
        text = box.text();
        title = box.windowTitle();
        box.accept();
    });
    dclick({300, 200});
    EXPECT_EQ(text, QString::fromStdWString(translateText(L"保存文件失败", "CaptureWnd")));
    EXPECT_TRUE(title.isEmpty());
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(window->result(), QDialog::Accepted);
    EXPECT_TRUE(std::filesystem::is_directory(file));
    // The one remaining entry is the blocking folder itself, so the failed save left no temporary
    // file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);  // no stray file
}

// Starts from an existing file with wider permissions, so the test shows that both content and
// mode are replaced, not just set on creation. The two refused saves, a null picture and a missing
// parent folder, must return false and leave the earlier picture readable.
TEST(CaptureFileTest, ReplacesTheFileWithMode0600)
{
    ScratchFolder folder;
    const auto file = folder / "desktopcapture.png";
    {
        FILE* f = std::fopen(file.c_str(), "w");
        std::fputs("old", f);
        std::fclose(f);
        ::chmod(file.c_str(), 0644);
    }
    const QImage picture = quadrantDesktop(64, 48);
    ASSERT_TRUE(saveCapturePicture(picture, file));
    EXPECT_EQ(fileMode(file), 0600);
    EXPECT_EQ(loadRgb32(file), picture);
    EXPECT_FALSE(saveCapturePicture(QImage(), file));
    EXPECT_FALSE(saveCapturePicture(picture, folder / "missing" / "desktopcapture.png"));
    EXPECT_EQ(loadRgb32(file), picture);
}

// The toolbar is declared last because its initialiser uses the pictures and the sound, and
// members are built in order of declaration.
class CaptureToolbarTest : public ::testing::Test {
protected:
    WidgetApp app;
    std::shared_ptr<RecordingSoundPlayer> sound = std::make_shared<RecordingSoundPlayer>();
    PanePictures pictures;
    CaptureToolbarWnd toolbar{pictures, testServices([] { return quadrantDesktop(); }, sound)};
};

TEST_F(CaptureToolbarTest, GeometryDrawingAndMask)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Centred across the screen, with its top 144 pixels above the bottom edge; being 48 high, it
    // leaves a gap of 96 below.
    EXPECT_EQ(toolbar.geometry(),
              QRect(screen.x() + (screen.width() - 136) / 2, screen.y() + screen.height() - 144, 136, 48));
    EXPECT_TRUE(toolbar.isWindow());
    EXPECT_TRUE(toolbar.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Left edges by button number. The first two 32 pixel buttons are 8 apart and end at 80; the
    // third starts at 96, leaving room for the separator at 88. With 8 more at the right this adds
    // up to the width of 136.
    const int xs[] = {8, 48, 96};
    for (int i = 0; i < CaptureToolbarWnd::BUTTON_COUNT; ++i) {
        const FakeButton& b = toolbar.button(CaptureToolbarWnd::Button(i));
        EXPECT_EQ(QRect(b.x, b.y, b.width, b.height), QRect(xs[i], 8, 32, 32));
        EXPECT_EQ(b.margin, i == CaptureToolbarWnd::REGION ? 0 : 3);
    }
    toolbar.redraw();
    const QImage& picture = toolbar.picture();
    // The separator spans the height of the buttons, rows 8 to 39, so row 4 in the same column
    // shows plain background.
    for (int y : {8, 24, 39})
        EXPECT_TRUE(pixelNear(picture, 88, y, 0xFF808080)) << y;
    EXPECT_TRUE(pixelNear(picture, 88, 4, 0xFFBFBFBF));
    EXPECT_TRUE(pixelNear(picture, 44, 24, 0xFFBFBFBF));  // between two buttons
    EXPECT_TRUE(pixelNear(picture, 68, 0, 0xFF808080));   // the outline
    EXPECT_TRUE(pixelNear(picture, 0, 0, 0xFF000000));
    // The corners are cut out of the window's shape, while the middle of the top edge, where the
    // outline runs, belongs to it.
    EXPECT_FALSE(toolbar.mask().contains(QPoint(0, 0)));
    EXPECT_FALSE(toolbar.mask().contains(QPoint(135, 47)));
    EXPECT_TRUE(toolbar.mask().contains(QPoint(68, 0)));
    EXPECT_TRUE(toolbar.mask().contains(QPoint(68, 24)));
}

TEST_F(CaptureToolbarTest, StaysThroughFocusLossAndKeysUntilCancel)
{
    QWidget other;
    bool stayed = false;
    // exec() blocks until the toolbar ends, so everything done to it is arranged beforehand and
    // runs from inside that call.
    whenShown<CaptureToolbarWnd>([&](CaptureToolbarWnd& t) {
        // Another window takes the focus (ours are blocked by the modal
        // toolbar, so the loss is told as the window system would).
        other.show();
        other.activateWindow();
        QFocusEvent lost(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(&t, &lost);
        QApplication::processEvents();
        QTest::keyClick(&t, Qt::Key_Escape);
        QTest::keyClick(&t, Qt::Key_Return);
        t.close();
        // Sampled after the focus loss, both keys and close(), but before Cancel, which is the one
        // action here that may end the toolbar. Without that last click exec() would not return.
        stayed = t.isVisible();
        QTest::mouseClick(&t, Qt::LeftButton, {}, centreOf(t.button(CaptureToolbarWnd::CANCEL)));
    });
    EXPECT_EQ(toolbar.exec(), QDialog::Rejected);
    EXPECT_TRUE(stayed);
    EXPECT_FALSE(toolbar.isVisible());
    EXPECT_EQ(sound->played, 0);
}

}  // namespace
