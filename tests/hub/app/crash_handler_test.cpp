// The crash handler in a real crashing process.
#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Runs a probe program that crashes on purpose and reads the report it leaves behind. Each test
// gets its own scratch folder holding a copy of the probe; run() starts it there with a mode
// argument and waits for its end, then report() loads the dump for text searches. The crash thus
// happens in a child process, and the test process survives to check the result.
class CrashHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qv-crash.XXXXXX";
        folder_ = mkdtemp(pattern);
        fs::copy_file(fs::path(CRASH_PROBE), folder_ / "crash_probe");
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs the probe in its own folder; returns its exit code (-1 when killed by a signal).
    int run(std::vector<std::string> args)
    {
        SpawnRequest r;
        r.program = (folder_ / "crash_probe").string();
        r.arguments = std::move(args);
        r.workingFolder = folder_.string();
        auto p = spawnProcess(r);
        EXPECT_NE(p, nullptr);
        // EXPECT does not leave the method, so a null process must be caught here. Returning 0
        // also fails the callers, which expect a nonzero code.
        if (!p)
            return 0;
        EXPECT_TRUE(p->waitFor(10000)) << "the crashing process must end within seconds";
        return p->exitCode();
    }

    std::string report() const
    {
        // A missing report reads as an empty string, so the searches in the tests fail instead of
        // throwing.
        std::ifstream in(folder_ / "Quorvane3.dmp");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path folder_;
};

TEST_F(CrashHandler, WorkerThreadCrashLeavesAReport)
{
    EXPECT_NE(run({"segv"}), 0);
    std::string text = report();
    EXPECT_NE(text.find("signal: SIGSEGV"), std::string::npos) << text;
    EXPECT_NE(text.find("backtrace:"), std::string::npos);
    EXPECT_NE(text.find("crash_probe"), std::string::npos) << "a frame of the program";
    EXPECT_NE(text.find("loaded libraries:"), std::string::npos);
    EXPECT_NE(text.find("libc.so"), std::string::npos);
    EXPECT_EQ(fs::status(folder_ / "Quorvane3.dmp").permissions() & fs::perms::group_all, fs::perms::none);
}

TEST_F(CrashHandler, UncaughtExceptionIsReported)
{
    EXPECT_NE(run({"throw"}), 0);
    std::string text = report();
    EXPECT_NE(text.find("SIGABRT"), std::string::npos) << text;
    EXPECT_NE(text.find("uncaught C++ exception"), std::string::npos);
}

TEST_F(CrashHandler, LaterLibraryCannotReplaceIt)
{
    EXPECT_NE(run({"rival", CRASH_RIVAL}), 0);
    // The marker file would show that the other handler had run; its absence and the report
    // together show which one handled the signal.
    EXPECT_FALSE(fs::exists(folder_ / "rival-handler-ran"));
    EXPECT_NE(report().find("signal: SIGSEGV"), std::string::npos);
}

}  // namespace
