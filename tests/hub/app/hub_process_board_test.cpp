// The running program with the real whiteboard library on the test X
// server: a controlling client opens the board and hears its state, the
// board is on the screen, the controller's leaving clears and hides it, and
// the program quits with the board open.
#include "hub_process_fixture.h"
#include "x_window_probe.h"
#include "../../wait_until.h"

#include <functional>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class BoardOnDisplay : public HubProcessTest {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("QV_TEST_DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "needs the test X server (QV_TEST_DISPLAY)";
        HubProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        setenv("DISPLAY", display, 1);
        x_ = openTestDisplay(display);
        ASSERT_TRUE(x_);
        HubOptions options;
        options.display = display;
        options.profile = "[DBG]\non=1\nfile=1\n[SET]\nAUTO_HIDE=1\n";
        options.whiteboardLibrary = QV_PROGRAM_DIR "/libCrayvo4.so";
        startHub(options);
        ASSERT_TRUE(hub_.waitForLog("whiteboard bound", 0));
    }
    void TearDown() override
    {
        if (x_)
            XCloseDisplay(x_);
    }

    static Json::Value action(int value)
    {
        Json::Value m(Json::objectValue);
        m["action"] = value;
        return m;
    }
    static int boardState(const std::optional<ReceivedFrame>& frame)
    {
        return frame ? frame->message["state"].asInt() : -1;
    }
    // Most of a block in the middle of the screen has the board's background
    // colour (its background tile draws thin lines over it).
    bool boardOnScreen()
    {
        const QImage block = grabRootImage(x_, 928, 400, 64, 64);
        int near = 0;
        for (int y = 0; y < block.height(); ++y)
            for (int x = 0; x < block.width(); ++x) {
                const QRgb p = block.pixel(x, y);
                near += std::abs(qRed(p) - 0x35) < 12 && std::abs(qGreen(p) - 0x3B) < 12 && std::abs(qBlue(p) - 0x40) < 12;
            }
        return near > 64 * 64 / 2;
    }

    Display* x_ = nullptr;
};

TEST_F(BoardOnDisplay, ControllerOpensTheBoardAndItsLeavingClearsIt)
{
    auto controller = registered(true, "C");
    ASSERT_FALSE(boardOnScreen());
    ASSERT_TRUE(controller->send(fullName("MsgDrawingBoard"), action(1)));
    EXPECT_EQ(boardState(nextOf(*controller, "MsgDrawingBoardState")), 1);
    const bool shown = waitUntil([&] { return boardOnScreen(); }, 30s);
    grabRootImage(x_).save(QStringLiteral(QV_BINARY_DIR "/tests/board_window.png"));
    ASSERT_TRUE(shown);

    auto viewer = registered(false, "V");
    controller.reset();
    EXPECT_EQ(boardState(nextOf(*viewer, "MsgDrawingBoardState")), 0) << hub_.log();
    EXPECT_TRUE(waitUntil([&] { return !boardOnScreen(); }, 30s));
}

TEST_F(BoardOnDisplay, QuitWithTheBoardOpenEndsCleanly)
{
    auto controller = registered(true, "C");
    ASSERT_TRUE(controller->send(fullName("MsgDrawingBoard"), action(1)));
    ASSERT_EQ(boardState(nextOf(*controller, "MsgDrawingBoardState")), 1);

    // A second start of the program with the quit request.
    SpawnRequest request;
    request.program = (hub_.programDir() / "Quorvane3").string();
    request.arguments = {"Lumivex://quit"};
    std::unique_ptr<ProcessHandle> second;
    {
        NetNamespaces::Enter inside(ns_.serverNs());
        second = spawnProcess(request);
    }
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->waitFor(30000));
    EXPECT_EQ(second->exitCode(), 0);
    ASSERT_TRUE(hub_.process()->waitFor(60000)) << hub_.log();
    EXPECT_EQ(hub_.process()->exitCode(), 0) << hub_.log();
    const std::string log = hub_.log();
    size_t at = 0;
    for (const char* line : {"Main Dialog End", "myftp & nginx closed", "actHandler cleared",
                             "ScreenCaptureService destroyed", "netSrv freed", "threadpool freed"}) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " missing or out of order in:\n" << log;
        at = found;
    }
    // The program folder is writable here, so a crash report would be there.
    EXPECT_FALSE(fs::exists(hub_.programDir() / "Quorvane3.dmp"));
}

// A controlling phone that only listens (it reads the keep-alive words and
// sends nothing) stays connected past a minute, and its board stays open.
// QV_QUIET_SECONDS sets a longer try.
TEST_F(BoardOnDisplay, AQuietControllerKeepsItsBoard)
{
    const char* seconds = std::getenv("QV_QUIET_SECONDS");
    const int quietSeconds = seconds && std::atoi(seconds) > 0 ? std::atoi(seconds) : 70;
    auto controller = registered(true, "C");
    ASSERT_TRUE(controller->send(fullName("MsgDrawingBoard"), action(1)));
    ASSERT_EQ(boardState(nextOf(*controller, "MsgDrawingBoardState")), 1);
    ASSERT_TRUE(waitUntil([&] { return boardOnScreen(); }, 30s));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(quietSeconds);
    while (std::chrono::steady_clock::now() < until && !controller->ended())
        controller->next(1000);
    EXPECT_FALSE(controller->ended()) << hub_.log();
    EXPECT_TRUE(boardOnScreen());
}

}  // namespace
