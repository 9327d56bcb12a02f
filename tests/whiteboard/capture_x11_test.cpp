// The desktop capture on the shared test X server: the real grab, sound and
// settle time. With the board shown over a plain root window, neither the
// board nor the capture toolbar may show in the captured pictures.
#include "capture_test_support.h"

#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/board_messages.h"
#include "whiteboard/board_utilities.h"
#include "platform/quendra.h"
#include "platform/screen_grab.h"

#include <cstdlib>

namespace {

constexpr QRgb kRoot = 0xFF336699u;

// Pixels that are not the root window's colour.
int foreignPixels(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            count += (row[x] | 0xFF000000u) != kRoot;
    }
    return count;
}

class CaptureX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char* display = std::getenv("QV_TEST_DISPLAY");
        if (!display)
            return;
        setenv("DISPLAY", display, 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        ensureWidgetApp();
    }
    void SetUp() override
    {
        if (!std::getenv("QV_TEST_DISPLAY"))
            GTEST_SKIP() << "needs the test X server (QV_TEST_DISPLAY)";
        setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
        quendra::runCmd("/usr/bin/xsetroot", {"-solid", "#336699"}, folder.path().string());
        board = std::make_unique<CrayvoMainWnd>(state);  // the real grab, sound and settle time
        board->showBoard(false, true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(board.get(), 30000));
        const QImage before = grabPrimaryMonitor();
        ASSERT_FALSE(before.isNull());
        ASSERT_GT(foreignPixels(before), 0);  // the board covers the root window
    }
    void TearDown() override
    {
        board.reset();
        QCoreApplication::sendPostedEvents();
        if (std::getenv("QV_TEST_DISPLAY"))
            quendra::runCmd("/usr/bin/xsetroot", {"-def"}, folder.path().string());
    }
    void capture()
    {
        postWindowMessage(board.get(), UM_START_CAPTURE);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }
    QImage captured() const { return QImage(QString::fromStdString((getTempFolder() / "desktopcapture.png").string())); }
    size_t pictures() const { return board->canvas().page()->items().size(); }

    ScratchFolder folder;
    CrayvoState state;
    std::unique_ptr<CrayvoMainWnd> board;
};

TEST_F(CaptureX11Test, WholeScreenShowsNeitherBoardNorToolbar)
{
    QRect toolbarSeen;
    whenShown<CaptureToolbarWnd>([&](CaptureToolbarWnd& t) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&t, 30000));
        toolbarSeen = t.geometry();
        QTest::mouseClick(&t, Qt::LeftButton, {}, centreOf(t.button(CaptureToolbarWnd::WHOLE_SCREEN)));
    });
    capture();
    EXPECT_FALSE(toolbarSeen.isEmpty());
    const QImage picture = captured();
    ASSERT_EQ(picture.size(), primaryMonitorRect().size());
    EXPECT_EQ(foreignPixels(picture), 0);
    EXPECT_EQ(pictures(), 1u);
    EXPECT_TRUE(board->isVisible());
}

TEST_F(CaptureX11Test, RegionWindowFreezesTheDesktopWithoutTheToolbar)
{
    clickToolbar(CaptureToolbarWnd::REGION);
    int frozenForeign = -1;
    whenShown<CaptureWnd>([&](CaptureWnd& w) {
        frozenForeign = foreignPixels(w.frozen());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w, 30000));
        // QV_CAPTURE_SCREENSHOT names a file for a look at the region window.
        if (const char* shot = std::getenv("QV_CAPTURE_SCREENSHOT")) {
            QElapsedTimer painted;
            painted.start();
            while (painted.elapsed() < 500)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            grabPrimaryMonitor().save(shot);
        }
        QTest::mouseDClick(&w, Qt::LeftButton, {}, w.tracker().rect().center().toPoint());
    });
    capture();
    EXPECT_EQ(frozenForeign, 0);
    const QImage picture = captured();
    const QSize screen = primaryMonitorRect().size();
    EXPECT_EQ(picture.size(), QSize(screen.width() / 2, screen.height() / 2));
    EXPECT_EQ(foreignPixels(picture), 0);
    EXPECT_EQ(pictures(), 1u);
}

}  // namespace
