// The capture program's supervision: an ended program is reaped and started
// again, a program that keeps ending at once is given up, and the owner's
// end stops it for good.
#include "media/capture_program.h"
#include "../wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs CaptureProgram against small shell scripts written into a temporary folder made for each
// test. Every script run appends a line to a file there, so the tests can compare the launches
// that really happened with what restarts() reports. Results are polled with deadlines, since a
// kill, a restart and a script's first line take effect at their own pace.
class CaptureProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qv-capture-program.XXXXXX";
        // mkdtemp writes the final name into the array, so the pattern must be writable.
        ASSERT_TRUE(mkdtemp(pattern));
        root_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // A stand-in program: `body` after a line that counts its starts.
    std::string program(const std::string& body)
    {
        const fs::path path = root_ / "VRIXWin10Impl";
        std::ofstream(path) << "#!/bin/sh\necho x >> '" << (root_ / "starts").string() << "'\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }
    size_t starts() const
    {
        // Before the first run the file is missing; the read then fails at once and the count is
        // 0.
        std::ifstream in(root_ / "starts");
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    }
    // A zombie keeps its /proc entry until its parent waits for it, so a missing entry proves more
    // than that the process ended.
    static bool reaped(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

    fs::path root_;
};

TEST_F(CaptureProgramTest, aKilledProgramIsReapedAndStartedAgain)
{
    CaptureProgramOptions options;
    // With exec, sleep takes over the shell's pid, so the SIGKILL below hits it directly and
    // leaves no child behind.
    options.program = program("exec sleep 60");
    options.restartDelayMs = 20;
    CaptureProgram capture(options);
    ASSERT_TRUE(capture.started());
    const pid_t first = capture.current()->pid();
    // Killed before writing its line, the first run would go uncounted and the later wait for 2
    // would fail.
    ASSERT_TRUE(waitUntil([&] { return starts() == 1; }, 20000ms));
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return capture.restarts() == 1 && capture.current(); }, 20000ms));
    EXPECT_NE(capture.current()->pid(), first);
    EXPECT_TRUE(waitUntil([&] { return reaped(first); }, 20000ms)) << "the ended program stayed a zombie";
    EXPECT_TRUE(waitUntil([&] { return starts() == 2; }, 20000ms));

    const pid_t second = capture.current()->pid();
    capture.end(2000);
    EXPECT_TRUE(reaped(second));
    EXPECT_EQ(capture.current(), nullptr);
    EXPECT_EQ(capture.restarts(), 1) << "started again after its owner ended it";
}

TEST_F(CaptureProgramTest, aProgramThatKeepsEndingIsGivenUpAfterTheRetries)
{
    CaptureProgramOptions options;
    options.program = program("exit 3");
    options.restartDelayMs = 5;
    options.maxQuickRestarts = 3;
    CaptureProgram capture(options);
    ASSERT_TRUE(capture.started());
    EXPECT_TRUE(waitUntil([&] { return !capture.watching(); }, 30000ms)) << "never gave up";
    EXPECT_EQ(capture.restarts(), 3);
    // The first start plus three restarts makes 4 lines.
    EXPECT_EQ(starts(), 4u);
}

}  // namespace
