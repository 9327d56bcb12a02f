// The main program's side of its companions and the process manager's
// process commands, with the built Orvento and small stand-ins.
#include "companion_sandbox.h"
#include "hub/app/profile.h"
#include "hub/app/startup_steps.h"
#include "hub/companions/instance_lock_name.h"
#include "log_capture.h"
#include "platform/local_message_channel.h"
#include "platform/process_table.h"
#include "platform/spawn.h"
#include "../../own_namespaces.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The processes ended and counted by name, this run's alone.
[[maybe_unused]] const bool kOwnNamespaces = own_namespaces::enter();

std::string readAllOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeScript(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement. A script still open
    // for writing could not be executed (ETXTBSY).
    std::ofstream(path) << text;
    // Mode 0755, so that a process of another user can run it too.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::unique_ptr<ProcessHandle> start(const std::string& program, const std::vector<std::string>& arguments = {})
{
    SpawnRequest request;
    request.program = program;
    request.arguments = arguments;
    return spawnProcess(request);
}

// A private world for one test: program folder, profile and runtime folder.
class CompanionProgramsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qv-companion-side.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // mkdtemp makes the folder 0700. It is opened to 0755 because one test starts a program
        // from here as user 65534, who must be able to walk down the path. The runtime folder
        // stays 0700, as XDG_RUNTIME_DIR requires.
        root_ = pattern;
        ::chmod(root_.c_str(), 0755);
        fs::create_directories(root_ / "config");
        fs::create_directories(root_ / "run");
        ::chmod((root_ / "run").c_str(), 0700);
        // Both variables are inherited by the programs a test starts, so Orvento and the test look
        // at the same config and runtime folders. They are set before the first profile call.
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        profile::setProgramName("Quorvane3");
        fs::create_directories(program());
        // Orvento is copied rather than run from the build folder, because its kill commands are
        // limited to processes of the folder it runs from.
        fs::copy_file(fs::path(QV_PROGRAM_DIR) / "Orvento", program() / "Orvento");
    }
    void TearDown() override
    {
        // Processes are killed and reaped before their folder is removed. The wait has no limit,
        // so it is entered only when the signal could be sent.
        for (auto& p : started_)
            if (p->signal(SIGKILL))
                p->waitFor(kInfiniteWait);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path program() const { return root_ / "program"; }
    // Runs the process manager to its end and gives its exit code; -1 stands for a start that
    // failed or a run longer than 20 s, so neither passes for the 0 the tests expect.
    int orvento(const std::vector<std::string>& arguments)
    {
        auto process = start((program() / "Orvento").string(), arguments);
        if (!process || !process->waitFor(20000))
            return -1;
        return process->exitCode();
    }
    // A copy of /bin/sleep called `name`, running for a minute.
    ProcessHandle* sleeper(const fs::path& copy)
    {
        fs::create_directories(copy.parent_path());
        // Copied only once, since several processes may share one copy and copy_file fails on an
        // existing target. The process takes its name from the copied file, which is what the
        // searches by name go by.
        if (!fs::exists(copy))
            fs::copy_file("/bin/sleep", copy);
        started_.push_back(start(copy.string(), {"60"}));
        // started_ keeps ownership. The raw pointer stays valid when the vector grows, as only the
        // unique_ptrs move, and it ends with TearDown.
        return started_.back().get();
    }

    fs::path root_;
    std::vector<std::unique_ptr<ProcessHandle>> started_;
};

// A run of slashes of any length becomes one, also at the end: "/a////b//" gives "/a/b/", with the
// final slash kept. Backslashes pass unchanged.
TEST(OrventoConfigArguments, collapsesDoubledSlashesOnly)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u//Docs", "/home/u/Docs"},
        {"///x", "/x"},
        {"/d/a\\b", "/d/a\\b"},
        {"/a////b//", "/a/b/"},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(orventoConfigArguments(given), (std::vector<std::string>{"-cfg", expected, "27272", "17171"}))
            << given;
}

// Walks through the three answers in turn: -1 without a record, 1 when it names this folder's
// Fernquill, 0 when it names another. The newline that ends the record must not spoil the
// comparison, and only the mismatch may log a line with both paths.
TEST_F(CompanionProgramsTest, ftpServiceRecordTellsAbsentOursAndAnother)
{
    const fs::path record = root_ / "config/Vantrel/ftpd/service";
    LogCapture log;
    EXPECT_EQ(checkFtpService(program().string()), -1);
    fs::create_directories(record.parent_path());
    std::ofstream(record) << (program() / "ftpd/Fernquill").string() << "\n";
    EXPECT_EQ(checkFtpService(program().string()), 1);
    EXPECT_FALSE(log.contains("ftp path no match!!!"));
    std::ofstream(record) << "/opt/older/ftpd/Fernquill\n";
    EXPECT_EQ(checkFtpService(program().string()), 0);
    EXPECT_TRUE(log.contains("ftp path no match!!! /opt/older/ftpd/Fernquill, " + (program() / "ftpd/Fernquill").string()));
}

TEST_F(CompanionProgramsTest, killOneEndsOnlyThisFoldersProcessesOfThatNameInOurNamespace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start another user's process and a network namespace";
    const fs::path copy = program() / "LumivexServer";
    ProcessHandle* ours = sleeper(copy);
    ASSERT_NE(ours, nullptr);
    // The same name from another folder, from this folder in another network
    // namespace (another hub), and from this folder as another user.
    ProcessHandle* elsewhere = sleeper(root_ / "other/LumivexServer");
    // unshare and setpriv replace themselves with the copy by exec, so each handle refers to the
    // LumivexServer process itself and not to a wrapper.
    started_.push_back(start("/usr/bin/unshare", {"-n", copy.string(), "60"}));
    ProcessHandle* otherNamespace = started_.back().get();
    started_.push_back(start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", copy.string(), "60"}));
    ProcessHandle* foreign = started_.back().get();
    ASSERT_TRUE(elsewhere && otherNamespace && foreign);
    const auto runningCopies = [] {
        int n = 0;
        for (const auto& process : listOwnProcesses())
            n += process.name == "LumivexServer";
        return n;
    };
    // Three are ours, elsewhere and otherNamespace. Waiting for the count also makes sure that
    // unshare has already turned into the copy, since before the exec it has another name.
    ASSERT_TRUE(waitUntil([&] { return runningCopies() == 3; }, 30s));  // the foreign one is not ours

    // The name is given in lower case and with .exe although the process is called LumivexServer:
    // the match must ignore both.
    EXPECT_EQ(orvento({"-kill-one", "lumivexserver.exe"}), 0);
    EXPECT_TRUE(ours->waitFor(5000));
    // waitFor(0) does not wait, it only asks; false means the process is still running.
    EXPECT_FALSE(elsewhere->waitFor(0)) << "another folder's program was ended";
    EXPECT_FALSE(otherNamespace->waitFor(0)) << "another namespace's program was ended";
    EXPECT_FALSE(foreign->waitFor(0)) << "another user's program was ended";
}

TEST_F(CompanionProgramsTest, runStartsTheProgramOnceTheOldOneHasLetGoOfTheLock)
{
    const fs::path lock = root_ / "run" / (std::string(kInstanceMutexName) + ".lock");
    const fs::path started = root_ / "started";
    // The stand-in program takes the lock like the real one and says who it
    // is; the lock stays with the one process (sh becomes sleep).
    writeScript(program() / "Quorvane3", "#!/bin/sh\nexec 3>'" + lock.string() + "'\n/usr/bin/flock -n 3 || exit 1\necho $$ > '" +
                                             started.string() + "'\nexec sleep 60\n");
    // The old program: flock locks the open file behind descriptor 3, which the shell passes on to
    // sleep through exec, so the lock lasts until that process ends. "held" is touched only after
    // the lock is taken, which gives the test something to wait for.
    started_.push_back(start("/bin/sh", {"-c", "exec 3>'" + lock.string() + "'; /usr/bin/flock 3; touch '" +
                                                   (root_ / "held").string() + "'; exec sleep 60"}));
    ProcessHandle* old = started_.back().get();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(root_ / "held"); }, 30s));

    EXPECT_EQ(orvento({"-start"}), 0);  // held: nothing
    started_.push_back(start((program() / "Orvento").string(), {"-run"}));
    ProcessHandle* manager = started_.back().get();
    // Time enough for a wrong start by either -start or -run to show up as the "started" file.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(started)) << "started while the old program held the lock";
    EXPECT_FALSE(manager->waitFor(0));

    // The end of the old process closes descriptor 3 and so frees the lock, which is what the
    // waiting -run needs to go on.
    old->signal(SIGTERM);
    ASSERT_TRUE(old->waitFor(30000));
    ASSERT_TRUE(manager->waitFor(30000));
    EXPECT_EQ(manager->exitCode(), 0);
    // The shell creates the file before echo fills it, so the wait is for content, not for
    // existence.
    ASSERT_TRUE(waitUntil([&] { return !readAllOf(started).empty(); }, 30s));
    const pid_t newPid = std::atoi(readAllOf(started).c_str());
    EXPECT_NE(newPid, old->pid());
    // flock -n exits with 1 when someone else has the lock; had it been free, /bin/true would have
    // given 0. The new process is not in started_, so the test kills it by its pid.
    auto probe = start("/usr/bin/flock", {"-n", lock.string(), "/bin/true"});
    ASSERT_TRUE(probe && probe->waitFor(5000));
    EXPECT_EQ(probe->exitCode(), 1) << "the new program does not hold the lock";
    ::kill(newPid, SIGKILL);
}

// The waiting "-run" is itself a process of this program folder, so -kill has to spare it while it
// ends the companion next to it. The outsider has the companion's name but another folder.
TEST_F(CompanionProgramsTest, killEndsThisFoldersCompanionsButNotAWaitingRestart)
{
    const fs::path lock = root_ / "run" / (std::string(kInstanceMutexName) + ".lock");
    started_.push_back(start("/bin/sh", {"-c", "exec 3>'" + lock.string() + "'; /usr/bin/flock 3; touch '" +
                                                   (root_ / "held").string() + "'; exec sleep 60"}));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(root_ / "held"); }, 30s));
    started_.push_back(start((program() / "Orvento").string(), {"-run"}));
    ProcessHandle* restart = started_.back().get();
    ProcessHandle* companion = sleeper(program() / "DorrakinClient");
    ProcessHandle* outsider = sleeper(root_ / "elsewhere/DorrakinClient");
    ASSERT_TRUE(waitUntil([&] { return isProcessRunning("DorrakinClient"); }, 30s));

    EXPECT_EQ(orvento({"-kill"}), 0);
    EXPECT_TRUE(companion->waitFor(5000));
    EXPECT_FALSE(outsider->waitFor(0));
    EXPECT_FALSE(restart->waitFor(0));
}

// The classroom server's start rules with a stand-in that records its arguments.
class ClassroomLaunchTest : public CompanionProgramsTest {
protected:
    // The base comes first, as it makes root_ and the program folder. The script writes each
    // argument in brackets, so that the borders between arguments show, and no arguments leave an
    // empty file. It is written under another name and moved into place, so log() is complete as
    // soon as it exists.
    void SetUp() override
    {
        CompanionProgramsTest::SetUp();
        writeScript(program() / "LumivexServer",
                    "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + log().string() + ".new'\n"
                    "mv '" + log().string() + ".new' '" + log().string() + "'\n");
    }
    fs::path log() const { return root_ / "classroom.log"; }
    std::unique_ptr<CompanionPrograms> companions(const std::string& id)
    {
        CompanionOptions options;
        options.programFolder = program().string();
        options.descriptorId = id;
        return std::make_unique<CompanionPrograms>(options);
    }
    // The stand-in's recorded arguments once it ran.
    std::string startedWith()
    {
        // A timeout also gives "", the same as a start without arguments; tests that expect ""
        // therefore check that log() exists as well.
        waitUntil([&] { return fs::exists(log()); }, 30s);
        return readAllOf(log());
    }
    bool notStarted()
    {
        // A start that must not happen can only be given some time to show itself, here 300 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return !fs::exists(log());
    }
};

// Another descriptor id ("hwk") or a count of 3 instead of 4 still starts the server, but without
// arguments. With "qarl" and all four, "stop" starts nothing. The log is removed between the cases
// so that one run's file cannot answer for the next.
TEST_F(ClassroomLaunchTest, withoutTheClassroomCommandItStartsWithoutArguments)
{
    companions("hwk")->launchLumivexServer({"p", "start", "h", "t"}, 4);
    EXPECT_EQ(startedWith(), "");
    EXPECT_TRUE(fs::exists(log()));
    fs::remove(log());
    companions("qarl")->launchLumivexServer({"p", "start", "h"}, 3);
    EXPECT_EQ(startedWith(), "");
    EXPECT_TRUE(fs::exists(log()));
    fs::remove(log());
    companions("qarl")->launchLumivexServer({"p", "stop", "h", "t"}, 4);
    EXPECT_TRUE(notStarted());
}

TEST_F(ClassroomLaunchTest, notRunningItStartsWithHostAndTokenAsTwoArguments)
{
    companions("qarl")->launchLumivexServer({"p", "start", "a\" --x \"b", "t 1"}, 4);
    // The quotes and spaces arrive untouched and the host stays one argument; "--x" must not split
    // off as an option of its own.
    EXPECT_EQ(startedWith(), "[a\" --x \"b][t 1]");
}

TEST_F(ClassroomLaunchTest, runningItTellsTheWindowOrRestartsAStaleOne)
{
    // Below the program folder: the process manager ends only what runs from there.
    const fs::path copy = program() / "old/LumivexServer";
    std::mutex mutex;
    std::vector<LocalMessage> received;
    // Plays the window of the running server. The mutex guards the list, which the handler fills
    // while the test polls it.
    LocalMessageServer window({WM_COPYDATA}, [&](const LocalMessage& m) {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(m);
    });
    // The low 16 bits of the pid keep parallel runs apart: pid 70000 gives 4464 (0x1170), so the
    // id is 0x51001170. It stays below 0x80000000 and so fits the int stored in the profile.
    const uint32_t id = 0x51000000u + static_cast<uint32_t>(getpid() & 0xFFFF);
    ASSERT_TRUE(window.start(id));
    profile::setInt("Interop", "TRKHWND", static_cast<int>(id));

    ProcessHandle* running = sleeper(copy);
    ASSERT_TRUE(waitUntil([&] { return isProcessRunning("LumivexServer"); }, 30s));
    // The server runs and its window answers, so host and token go there as one line of JSON and
    // no second server is started.
    companions("qarl")->launchLumivexServer({"p", "start", "h", "t"}, 4);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !received.empty();
    }, 30s));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(received[0].dwData, 0u);
        EXPECT_EQ(std::string(received[0].data.begin(), received[0].data.end()), "{\"host\":\"h\",\"token\":\"t\"}\n");
    }
    EXPECT_TRUE(notStarted());

    // The window is gone: the running server is ended and a new one started.
    window.stop();
    // The profile still holds the id of the stopped window, so the message cannot be delivered and
    // the launch falls back to a restart with the new arguments.
    companions("qarl")->launchLumivexServer({"p", "start", "h", "t"}, 4);
    EXPECT_TRUE(running->waitFor(5000));
    EXPECT_EQ(startedWith(), "[h][t]");
}

TEST_F(ClassroomLaunchTest, aWindowThatNeverAnswersIsLeftAloneAfterTwoSeconds)
{
    // Listens but never reads: connect succeeds, the acknowledgement never comes.
    const uint32_t id = 0x52000000u + static_cast<uint32_t>(getpid() & 0xFFFF);
    const std::string path = localChannelPath(id);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A file left at this path would make bind fail, so it is unlinked first.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ::unlink(path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections up to the backlog without any accept, so the sender gets
    // through and then waits for an answer in vain.
    ASSERT_EQ(::listen(listener, 4), 0);
    profile::setInt("Interop", "TRKHWND", static_cast<int>(id));
    ProcessHandle* running = sleeper(root_ / "elsewhere/LumivexServer");
    ASSERT_TRUE(waitUntil([&] { return isProcessRunning("LumivexServer"); }, 30s));

    const auto before = std::chrono::steady_clock::now();
    companions("qarl")->launchLumivexServer({"p", "start", "h", "t"}, 4);
    const auto waited = std::chrono::steady_clock::now() - before;
    // A loose limit that allows for a busy machine; it shows that the wait ends, not how exact it
    // is.
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_FALSE(running->waitFor(0));
    EXPECT_TRUE(notStarted());
    ::close(listener);
}

TEST_F(ClassroomLaunchTest, shutdownEndsTheStartedServerAndMissingCompanionsAreNoError)
{
    writeScript(program() / "LumivexServer",
                "#!/bin/sh\ntrap '' TERM\necho $$ > '" + log().string() + "'\nwhile :; do sleep 1; done\n");
    auto companion = companions("qarl");
    companion->launchLumivexServer({"p", "start", "h", "t"}, 4);
    ASSERT_TRUE(waitUntil([&] { return !readAllOf(log()).empty(); }, 30s));
    const pid_t server = std::atoi(readAllOf(log()).c_str());
    fs::remove(program() / "Orvento");  // the process manager cannot help: our own handle ends it
    const auto before = std::chrono::steady_clock::now();
    companion->endCompanionPrograms();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    // An ended process keeps its /proc entry until its parent reaps it, so this also checks that
    // the shutdown waited for the server.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(server)));
    // With Orvento and the companion servers absent from the folder, both calls just have to
    // return; there is no result to compare.
    companion->stopCompanionServers();
    companion->configureCompanionServers((root_ / "docs").string());
}

}  // namespace
