// Start-up, single instance and hand-over, with the real program in a
// throw-away program folder and a private home.
#include "platform/quendra.h"
#include "platform/spawn.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qv-startup.XXXXXX";
        root_ = mkdtemp(pattern);
        programDir_ = root_ / "program";
        fs::create_directories(programDir_);
        fs::copy_file(fs::path(QV_PROGRAM_DIR) / "Quorvane3", programDir_ / "Quorvane3");
        fs::copy(fs::path(QV_PROGRAM_DIR) / "language", programDir_ / "language", fs::copy_options::recursive);
        for (const char* d : {"home", "home/Documents", "config/Vantrel", "run"})
            fs::create_directories(root_ / d);
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("DISPLAY");
        writeProfile("[DBG]\non=1\nfile=1\n");
    }
    void TearDown() override
    {
        if (first_ && first_->signal(SIGKILL))
            first_->waitFor(kInfiniteWait);
        fs::remove_all(root_);
    }

    void writeProfile(const std::string& text) { std::ofstream(root_ / "config/Vantrel/Quorvane3.conf") << text; }

    // Starts the program; as root inside a network namespace of its own, so
    // that its server binds nothing of the machine's.
    std::unique_ptr<ProcessHandle> start(std::vector<std::string> args = {})
    {
        SpawnRequest r;
        r.program = (programDir_ / "Quorvane3").string();
        r.arguments = std::move(args);
        if (getuid() == 0) {
            r.arguments.insert(r.arguments.begin(), {"-n", r.program});
            r.program = "/usr/bin/unshare";
        }
        return spawnProcess(r);
    }

    // Starts the first instance and waits until its main window is published.
    void startFirst()
    {
        first_ = start();
        ASSERT_NE(first_, nullptr);
        // Up to 30 s: a sanitizer build on a loaded machine starts slowly.
        for (int i = 0; i < 1200; ++i) {
            if (quendra::getCurrentUserRegInt("Vantrel\\Quorvane3\\SET", "MAINWND") != 0)
                return;
            ASSERT_FALSE(first_->waitFor(25)) << "the first instance ended early";
        }
        FAIL() << "the first instance never published its window";
    }

    std::string log() const
    {
        std::ifstream in(programDir_ / "Quorvane3.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool waitForLog(const std::string& text)
    {
        return waitUntil([&] { return log().find(text) != std::string::npos; }, std::chrono::seconds(30));
    }

    fs::path root_;
    fs::path programDir_;
    std::unique_ptr<ProcessHandle> first_;
};

TEST_F(Startup, QuitFromSecondInstanceEndsTheFirstInOrder)
{
    startFirst();
    auto second = start({"LUMIVEX://quit"});
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->waitFor(5000)) << "the second instance must exit at once";
    EXPECT_EQ(second->exitCode(), 0);
    ASSERT_TRUE(first_->waitFor(10000));
    EXPECT_EQ(first_->exitCode(), 0);

    std::string text = log();
    size_t at = 0;
    for (const char* line : {"Main Dialog End", "myftp & nginx closed", "actHandler cleared",
                             "ScreenCaptureService destroyed", "netSrv freed", "threadpool freed"}) {
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " missing or out of order in:\n" << text;
        at = found;
    }
    EXPECT_EQ(quendra::getCurrentUserRegInt("Vantrel\\Quorvane3\\SET", "MAINWND"), 0);
    EXPECT_EQ(quendra::getCurrentUserRegInt("Vantrel\\Quorvane3\\SET", "Kelvaro"), 0);
    first_.reset();
}

// A quit while the running instance has not named its window yet (it is
// still starting its companions) waits for it instead of getting lost.
TEST_F(Startup, QuitBeforeTheFirstIsReadyWaitsForIt)
{
    startFirst();
    const char* set = "Vantrel\\Quorvane3\\SET";
    const int window = quendra::getCurrentUserRegInt(set, "MAINWND");
    ASSERT_TRUE(quendra::setCurrentUserRegInt(set, "MAINWND", 0));
    auto second = start({"LUMIVEX://quit"});
    ASSERT_NE(second, nullptr);
    // The running instance's pace: it names its window a while later.
    EXPECT_FALSE(second->waitFor(1000)) << "the second instance gave up at once";
    ASSERT_TRUE(quendra::setCurrentUserRegInt(set, "MAINWND", window));
    ASSERT_TRUE(second->waitFor(10000));
    EXPECT_EQ(second->exitCode(), 0);
    ASSERT_TRUE(first_->waitFor(10000)) << "the quit was lost";
    EXPECT_EQ(first_->exitCode(), 0);
    first_.reset();
}

// What the running instance does with the request is the main dialog's
// (tested in-process); here: the hand-over itself.
TEST_F(Startup, SecondInstanceWithoutQuitHandsOverAndExits)
{
    writeProfile("[DBG]\non=1\nfile=1\n[SET]\nAUTO_HIDE=1\n");  // no start window of its own
    startFirst();
    auto second = start();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->waitFor(5000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(first_->waitFor(200) == false) << "the first instance keeps running";
}

TEST_F(Startup, KilledInstanceLeavesNoStaleLock)
{
    startFirst();
    first_->signal(SIGKILL);
    first_->waitFor(kInfiniteWait);
    startFirst();  // becomes the first instance again
}

TEST_F(Startup, TraditionalChineseRunsWithSimplifiedFiles)
{
    writeProfile("[DBG]\non=1\nfile=1\n[SET]\nlanguage=zh-TW\n");
    startFirst();
    EXPECT_TRUE(waitForLog("language file language/Quorvane3.zh-CN.xml loaded"));
}

TEST_F(Startup, DescriptorTagNamesTheDocumentsFolder)
{
    std::ofstream(programDir_ / "qv.pd") << "[info]\ntag=Classroom\n";
    startFirst();
    EXPECT_EQ(quendra::getCurrentUserRegString("Vantrel\\Quorvane3\\SET", "DOC_DIR"),
              (root_ / "home/Documents/Classroom").string());
    EXPECT_TRUE(fs::is_directory(root_ / "home/Documents/Classroom/Recv"));
}

// Runs the outside-message sender; returns its exit code.
int post(std::vector<std::string> args)
{
    SpawnRequest r;
    r.program = QV_POST_TOOL;
    r.arguments = std::move(args);
    auto p = spawnProcess(r);
    if (!p || !p->waitFor(10000))
        return -1;
    return p->exitCode();
}

TEST_F(Startup, OutsideMessagesAreFilteredByNumber)
{
    startFirst();
    // A presentation path of 2000 UTF-16 units is taken (its first 511
    // units are opened; the main dialog's test shows that).
    EXPECT_EQ(post({"copydata", "100", "/" + std::string(1999, 'a')}), 0);
    EXPECT_EQ(post({"copydata", "7", "/other"}), 0);  // other dwData: taken, ignored
    // Open-remote-file is the dispatcher's own message: refused from outside.
    EXPECT_EQ(post({"1156", "0", "5"}), 1);
    EXPECT_EQ(post({"1156", "1", "5"}), 1);
    EXPECT_EQ(post({"reset-edit-text"}), 0);
    EXPECT_EQ(post({"quit"}), 0);
    ASSERT_TRUE(first_->waitFor(10000));
    EXPECT_EQ(log().find("/other"), std::string::npos);
    EXPECT_EQ(log().find("message 1156"), std::string::npos);
    first_.reset();
}

}  // namespace
