// The running program's start window on the test X server: where it
// appears, the QR code a phone reads off the screen, and how a controlling
// client hides it and its leaving shows it again.
#include "hub_process_fixture.h"
#include "platform/quendra.h"
#include "x_window_probe.h"

#include <gtest/gtest.h>

namespace {

class StartWindowOnDisplay : public HubProcessTest {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("QV_TEST_DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "needs the test X server (QV_TEST_DISPLAY)";
        if (quendra::getFileType("/usr/bin/zbarimg") != 0)
            GTEST_SKIP() << "needs zbarimg (zbar-tools)";
        HubProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        setenv("DISPLAY", display, 1);
        x_ = openTestDisplay(display);
        ASSERT_TRUE(x_);
        HubOptions options;
        options.display = display;
        options.profile = "[DBG]\non=1\nfile=1\n[SET]\nAUTO_HIDE=0\n";
        startHub(options);
    }
    void TearDown() override
    {
        if (x_)
            XCloseDisplay(x_);
    }

    // The program's viewable top-level window of the start window's shape
    // (440 x 557 times the UI scale); None when there is none.
    Window findStartWindow(XWindowAttributes& found)
    {
        return findProgramWindow(x_, hub_.process()->pid(), [](const XWindowAttributes& a) {
            return a.width >= 440 && std::abs(a.width * 557 - a.height * 440) <= 557;
        }, found);
    }
    bool waitForStartWindow(bool shown, XWindowAttributes& found, int timeoutMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if ((findStartWindow(found) != 0) == shown)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    QImage grabRoot(int x, int y, int width, int height) { return grabRootImage(x_, x, y, width, height); }

    Display* x_ = nullptr;
};

TEST_F(StartWindowOnDisplay, ShowsTheConnectCodeAndFollowsTheController)
{
    XWindowAttributes start {};
    ASSERT_TRUE(waitForStartWindow(true, start)) << "the start window never appeared";
    // At the primary monitor's origin (the test server has one monitor).
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(x_, findStartWindow(start), DefaultRootWindow(x_), 0, 0, &x, &y, &child);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    // Read the code where a phone would, until the first paint has landed.
    const double scale = start.width / 440.0;
    const int qrX = static_cast<int>(104 * scale), qrY = static_cast<int>(107 * scale);
    const int qrSide = static_cast<int>(234 * scale);
    const std::string file = (hub_.root() / "qr.png").string();
    // zbarimg ends what it read with a newline of its own.
    const std::string expected = "{\"action\":\"connect\",\"data\":\"tcp://198.18.0.1:37373\"}\n\n";
    std::string read;
    QImage window;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        window = grabRoot(0, 0, start.width, start.height);
        ASSERT_FALSE(window.isNull());
        QImage padded(qrSide + 80, qrSide + 80, QImage::Format_RGB32);
        padded.fill(Qt::white);
        for (int row = 0; row < qrSide; ++row)
            for (int col = 0; col < qrSide; ++col)
                padded.setPixel(col + 40, row + 40, window.pixel(qrX + col, qrY + row));
        ASSERT_TRUE(padded.save(QString::fromStdString(file)));
        read = quendra::runCmd("/usr/bin/zbarimg", {"--raw", "-q", file}, hub_.root().string());
    } while (read != expected && std::chrono::steady_clock::now() < end);
    window.save(QStringLiteral(QV_BINARY_DIR "/tests/start_window.png"));
    EXPECT_EQ(read, expected);

    // A controlling client hides it; its leaving shows it again.
    auto controller = registered(true, "controller-1");
    EXPECT_TRUE(waitForStartWindow(false, start)) << "still shown with a controlling client";
    controller.reset();
    EXPECT_TRUE(waitForStartWindow(true, start, 8000)) << "not shown again after the controller left";
}

}  // namespace
