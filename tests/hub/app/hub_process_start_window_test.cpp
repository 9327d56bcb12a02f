// The running program's start window on the test X server: where it
// appears, the QR code a phone reads off the screen, how a controlling
// client hides it and its leaving shows it again, and a network that comes
// up after the program.
#include "../../wait_until.h"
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
        if (adapterAtStart()) {
            HubProcessTest::SetUp();
            if (IsSkipped() || HasFatalFailure())
                return;
        } else {
            std::string why;
            if (!ns_.create(why))
                GTEST_SKIP() << why;
        }
        setenv("DISPLAY", display, 1);
        x_ = openTestDisplay(display);
        ASSERT_TRUE(x_);
        HubOptions options;
        options.display = display;
        options.profile = "[DBG]\non=1\nfile=1\n[SET]\nAUTO_HIDE=0\n";
        std::string why;
        ASSERT_TRUE(hub_.prepare(QV_PROGRAM_DIR, options, why)) << why;
        startedAt_ = std::chrono::steady_clock::now();
        ASSERT_TRUE(hub_.start(ns_.serverNs(), why)) << why;
    }
    // False: the program's namespace has no adapter when the program starts.
    virtual bool adapterAtStart() const { return true; }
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
    bool waitForStartWindow(bool shown, XWindowAttributes& found, int timeoutMs = 30000)
    {
        // Each look lists the X server's windows.
        return waitUntil([&] { return (findStartWindow(found) != 0) == shown; }, std::chrono::milliseconds(timeoutMs),
                         std::chrono::milliseconds(50));
    }
    QImage grabRoot(int x, int y, int width, int height) { return grabRootImage(x_, x, y, width, height); }

    // What zbarimg reads off the screen where the start window's QR control
    // lies ("" for nothing); the picture of the whole window in `window`.
    std::string readCode(const XWindowAttributes& start, QImage& window)
    {
        window = grabRoot(0, 0, start.width, start.height);
        return decodeCode(start, window);
    }
    std::string decodeCode(const XWindowAttributes& start, const QImage& window)
    {
        if (window.isNull())
            return "";
        const double scale = start.width / 440.0;
        const int qrX = static_cast<int>(104 * scale), qrY = static_cast<int>(107 * scale);
        const int qrSide = static_cast<int>(234 * scale);
        QImage padded(qrSide + 80, qrSide + 80, QImage::Format_RGB32);
        padded.fill(Qt::white);
        for (int row = 0; row < qrSide; ++row)
            for (int col = 0; col < qrSide; ++col)
                padded.setPixel(col + 40, row + 40, window.pixel(qrX + col, qrY + row));
        const std::string file = (hub_.root() / "qr.png").string();
        if (!padded.save(QString::fromStdString(file)))
            return "";
        return quendra::runCmd("/usr/bin/zbarimg", {"--raw", "-q", file}, hub_.root().string());
    }
    // The connect text of `address` as zbarimg prints it (it ends what it
    // read with a newline of its own).
    static std::string readConnectText(const char* address)
    {
        return std::string("{\"action\":\"connect\",\"data\":\"tcp://") + address + ":37373\"}\n\n";
    }
    // Reads the code until it is `expected` (the paints may still be on
    // their way) or `limit` has passed; zbarimg runs only when the picture
    // changed. The last reading in `read`, its picture in `window`.
    bool waitForCode(const XWindowAttributes& start, const std::string& expected, std::chrono::milliseconds limit,
                     std::string& read, QImage& window)
    {
        bool decoded = false;
        return waitUntil(
            [&] {
                QImage now = grabRoot(0, 0, start.width, start.height);
                if (!decoded || now != window) {
                    read = decodeCode(start, now);
                    window = std::move(now);
                    decoded = true;
                }
                return read == expected;
            },
            limit);
    }

    Display* x_ = nullptr;
    std::chrono::steady_clock::time_point startedAt_;  // the program's start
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
    std::string read;
    QImage window;
    EXPECT_TRUE(waitForCode(start, readConnectText("198.18.0.1"), std::chrono::seconds(5), read, window)) << read;
    window.save(QStringLiteral(QV_BINARY_DIR "/tests/start_window.png"));

    // A controlling client hides it; its leaving shows it again.
    auto controller = registered(true, "controller-1");
    EXPECT_TRUE(waitForStartWindow(false, start)) << "still shown with a controlling client";
    controller.reset();
    EXPECT_TRUE(waitForStartWindow(true, start, 8000)) << "not shown again after the controller left";
}

// Rooms often boot before their Wi-Fi or DHCP has given the PC an address.
class LateNetworkStartWindow : public StartWindowOnDisplay {
protected:
    bool adapterAtStart() const override { return false; }
};

TEST_F(LateNetworkStartWindow, ShowsTheCodeOfTheAddressThatCameLater)
{
    XWindowAttributes start {};
    ASSERT_TRUE(waitForStartWindow(true, start)) << "the start window never appeared";
    ASSERT_TRUE(hub_.waitForLog("cannot start on port 37373: no network adapter is up")) << hub_.log();
    std::string read;
    QImage window;
    EXPECT_EQ(readCode(start, window), "") << "a code without a network";

    // The adapter comes 6 s after the program, as a late DHCP lease would.
    std::this_thread::sleep_until(startedAt_ + std::chrono::seconds(6));
    ASSERT_TRUE(ns_.addPair(0));
    // The address check (every 10 s) starts the server; the window follows.
    EXPECT_TRUE(waitForCode(start, readConnectText("198.18.0.1"), std::chrono::seconds(20), read, window))
        << "read \"" << read << "\"\n" << hub_.log();
    window.save(QStringLiteral(QV_BINARY_DIR "/tests/start_window_late_network.png"));
    EXPECT_TRUE(hub_.waitForLog("message server: started on port 37373 after all")) << hub_.log();
}

}  // namespace
