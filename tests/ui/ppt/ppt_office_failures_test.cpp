// The real companion and LibreOffice where a room's machine goes wrong: an
// office that cannot start, presentations opened on the desktop beside the
// show, and a hub started by root on a machine other users share.
#include "fake_companion.h"
#include "test_deck.h"
#include "platform/logger.h"
#include "platform/process_table.h"
#include "platform/spawn.h"
#include "platform/x11_windows.h"
#include "ui/ppt/ppt_desktop.h"
#include "../../own_namespaces.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// Last: Xlib's macros break the GoogleTest headers.
#include "../../private_x_server.h"

using namespace ppt_test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The fixed ports, the processes counted by name and the mounts: this run's alone.
[[maybe_unused]] const bool kOwnNamespaces = own_namespaces::enter();

// The waits' pace: each look opens a display or reads /proc.
constexpr auto kLook = 100ms;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// soffice.bin processes whose arguments hold `part` (a profile's folder).
std::vector<pid_t> officesOn(const std::string& part) {
    std::vector<pid_t> pids;
    for (const auto& process : listOwnProcesses()) {
        if (process.exe.substr(process.exe.rfind('/') + 1) != "soffice.bin") continue;
        for (const auto& argument : processArguments(process.pid))
            if (argument.find(part) != std::string::npos) pids.push_back(process.pid);
    }
    return pids;
}

std::string windowTitles(const std::vector<pid_t>& pids) {
    std::string out;
    if (pids.empty()) return out;
    for (const auto& w : findClientWindows(pids, {})) out += "[" + w.title + "] ";
    return out;
}

// One room: an X server, a folder, the hub's log and a controller with the
// real companion of the program folder.
class OfficeRoom : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(server_.start(false, why)) << why;
        root_ = own_namespaces::freshTempFolder("ppt-room-");
        fs::create_directories(root_ / "docs");
        cache_ = root_ / "cache";
        setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
        log_ = std::make_unique<Logger>(root_ / "hub.log", true);
        setAppLogger(log_.get());
        host_.docs = (root_ / "docs").string();
        host_.lastClear = static_cast<uint32_t>(std::time(nullptr) / 3600);
    }
    void TearDown() override {
        controller_.reset();
        setAppLogger(nullptr);
        if (!HasFailure()) fs::remove_all(root_);
    }
    void startController() {
        ppt::PptConfig config;
        config.programFolder = QV_PROGRAM_DIR;
        config.openReplyMs = 90000;  // an open may wait for the office's start
        controller_ = std::make_unique<ppt::PptController>(config, host_, desktop_);
        ASSERT_TRUE(controller_->isBound());
    }
    // Opens `file` and returns its "pages" (-1 without an answer).
    int open(const fs::path& file) {
        const size_t before = host_.all().size();
        controller_->openFile(file.string());
        int pages = -1;
        waitUntil([&] {
            const auto all = host_.all();
            for (size_t i = before; i < all.size(); ++i)
                if (all[i]["action"] == 6) pages = all[i]["pages"].asInt();
            return pages >= 0;
        }, 120s, kLook);
        return pages;
    }
    std::vector<std::string> logLines(const std::string& part) const {
        std::ifstream in(root_ / "hub.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.find(part) != std::string::npos) lines.push_back(line);
        return lines;
    }
    std::string profile() const { return (cache_ / "Vantrel" / "Zentrovel" / "profile").string(); }

    PrivateXServer server_;
    fs::path root_, cache_;
    std::unique_ptr<Logger> log_;
    RecordingHost host_;
    ppt::LinuxPptDesktop desktop_{QV_PROGRAM_DIR};
    std::unique_ptr<ppt::PptController> controller_;
};

// A profile the office cannot use: it puts up its error box and waits.
// The companion ends it within its start time, names the box in the log,
// leaves no window of it on the screen and answers an open without the 90 s
// the controller would wait; once the profile is repaired, the next open
// opens, with the same hub.
TEST_F(OfficeRoom, AnOfficeStuckInAnErrorBoxIsEndedAndTheRepairedProfileOpens) {
    const fs::path deck = makeDeck(root_);
    ASSERT_FALSE(deck.empty());
    // The hub writes the profile's settings, which say the profile is made;
    // an extension's settings layer in it fixes that to "not made", so the
    // office fills the profile again at each start, and finds a file where it
    // keeps its macro libraries: it puts up its error box and waits.
    const fs::path layer = fs::path(profile()) / "user" / "uno_packages" / "cache" / "registry" /
        "com.sun.star.comp.deployment.configuration.PackageRegistryBackend";
    fs::create_directories(layer);
    std::ofstream(layer / "unmade.xcu")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<oor:component-data xmlns:oor=\"http://openoffice.org/2001/registry\" oor:name=\"Setup\" "
           "oor:package=\"org.openoffice\"><node oor:name=\"Office\"><prop oor:name=\"ooSetupInstCompleted\" "
           "oor:finalized=\"true\"><value>false</value></prop></node></oor:component-data>\n";
    std::ofstream(layer / "configmgr.ini") << "[Bootstrap]\nDATA=file://" << (layer / "unmade.xcu").string() << "\n";
    std::ofstream(profile() + "/user/basic") << "not a folder";
    const auto started = Clock::now();
    startController();

    ASSERT_TRUE(waitUntil([&] { return !logLines(") did not start:").empty(); }, 90s, kLook))
        << testing::PrintToString(logLines("Zentrovel"));
    const double failedAfter = secondsSince(started);
    const std::string line = logLines(") did not start:").front();
    EXPECT_NE(line.find("Fatal Error"), std::string::npos) << line;
    EXPECT_LT(failedAfter, 60.0 + 5.0) << line;  // its start time, and the companion's own start
    // Its box goes with it (the next starts come and go the same way).
    EXPECT_TRUE(waitUntil([&] { return windowTitles(officesOn(profile())).find("Fatal") == std::string::npos; },
                          10s, kLook))
        << windowTitles(officesOn(profile()));

    // Some failed starts later the waits are seconds long: an open in one
    // starts the office early, which fails the same way, and is answered.
    ASSERT_TRUE(waitUntil([&] { return logLines(") did not start:").size() >= 4; }, 120s, kLook));
    const auto asked = Clock::now();
    EXPECT_EQ(open(deck), 0);
    const double answeredAfter = secondsSince(asked);
    EXPECT_LT(answeredAfter, 30.0);
    std::printf("failed start logged %.1f s after the hub's start; an open answered in %.1f s\n", failedAfter,
                answeredAfter);

    fs::remove_all(profile() + "/user/uno_packages");  // repaired
    fs::remove(profile() + "/user/basic");
    const auto repaired = Clock::now();
    EXPECT_EQ(open(deck), 3) << testing::PrintToString(logLines("Zentrovel"));
    std::printf("the repaired profile opened in %.1f s\n", secondsSince(repaired));
    EXPECT_GE(logLines("an open starts the office early").size(), 1u);
    controller_->closeFile();
    controller_->waitIdle();
}

// Presentations the PC's user opens in a LibreOffice of their own (as the
// hub opens a phone's .odp on the desktop): their pictures are made by the
// converter, and the show's office is never touched. A .pptx opens in the
// show's office between them, and is closed again.
TEST_F(OfficeRoom, DesktopOpenedPresentationsLeaveTheShowsOfficeAlone) {
    const fs::path deck = makeDeck(root_);
    ASSERT_FALSE(deck.empty());
    // The same slides as an .odp, in a folder of its own.
    fs::create_directories(root_ / "phone");
    SpawnRequest convert;
    convert.program = "/usr/bin/soffice";
    convert.arguments = {"-env:UserInstallation=file://" + (root_ / "convert-profile").string(), "--headless",
                         "--convert-to", "odp", "--outdir", (root_ / "phone").string(), (root_ / "deck.fodp").string()};
    auto converting = spawnProcess(convert);
    ASSERT_TRUE(converting && converting->waitFor(120000) && converting->exitCode() == 0);
    const fs::path odp = root_ / "phone" / "deck.odp";
    ASSERT_TRUE(fs::exists(odp));

    startController();
    // Each round ends with the presentation closed: the show's office then
    // holds no document, and such an office ends itself after a conversion
    // handed to it.
    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(waitUntil([&] { return officesOn(profile()).size() == 1; }, 60s, kLook));
        const auto show = officesOn(profile());
        // The desktop's LibreOffice, on a profile of the desktop's own.
        SpawnRequest desktopOpen;
        desktopOpen.program = "/usr/bin/soffice";
        desktopOpen.arguments = {"-env:UserInstallation=file://" + (root_ / "desktop-profile").string(), "--norestore",
                                 "--view", odp.string()};
        auto opened = spawnProcess(desktopOpen);
        ASSERT_TRUE(opened);
        const size_t before = host_.all().size();
        // Its pictures reach the clients (the controller asks when it hears of it).
        EXPECT_TRUE(waitUntil([&] {
            const auto all = host_.all();
            for (size_t i = before; i < all.size(); ++i)
                if (all[i]["action"] == 2 && all[i]["urls"].size() == 3) return true;
            return false;
        }, 120s, kLook)) << testing::PrintToString(logLines("Zentrovel"));
        EXPECT_EQ(officesOn(profile()), show) << "the show's office ended";
        // The desktop's office ends with the round.
        for (const pid_t pid : officesOn((root_ / "desktop-profile").string())) endProcess(pid, 3000);
        opened->waitFor(10000);
        EXPECT_EQ(open(deck), 3);
        controller_->closeFile();
        controller_->waitIdle();
    }
    EXPECT_TRUE(logLines("ended with").empty()) << testing::PrintToString(logLines("ended with"));
}

// A hub started by root must not change what other users' offices read:
// root's office leaves the shared extension cache readable (a fresh cache
// folder, mounted for this run only), and then another user's show opens.
// Where a shared folder is unreadable, that user's companion names it once.
TEST_F(OfficeRoom, ARootHubLeavesTheSharedCacheToOtherUsers) {
    if (getuid() != 0 || !kOwnNamespaces) GTEST_SKIP() << "needs root and a mount namespace of its own";
    const char* cacheFolder = "/var/spool/libreoffice/uno_packages/cache";
    if (!fs::is_directory(cacheFolder)) GTEST_SKIP() << "no shared extension cache folder here";
    // Made first: its soffice, under our umask, would fill the fresh cache.
    const fs::path deck = makeDeck(root_);
    ASSERT_FALSE(deck.empty());
    ASSERT_EQ(mount("tmpfs", cacheFolder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0) << strerror(errno);
    struct Unmount {
        const char* folder;
        ~Unmount() { umount2(folder, MNT_DETACH); }
    } unmount{cacheFolder};
    // Files the other user reads: the deck and the program.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(deck, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);

    startController();
    ASSERT_EQ(open(deck), 3);
    controller_->closeFile();
    controller_->waitIdle();
    controller_.reset();  // root's companion and office end
    size_t folders = 0;
    for (const auto& entry : fs::recursive_directory_iterator(cacheFolder)) {
        if (!entry.is_directory()) continue;
        ++folders;
        struct stat st {};
        ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u) << entry.path();
    }
    EXPECT_GT(folders, 0u) << "root's office made no cache";

    // The other user's companion, fed by a controller that only talks to it.
    const fs::path home = root_ / "other";
    fs::create_directories(home);
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    const auto otherRun = [&](const fs::path& errors) {
        const int errorFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        SpawnRequest request;
        request.program = "/usr/bin/setpriv";
        request.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", QV_PROGRAM_DIR "/ppt/Zentrovel"};
        request.environment = {"HOME=" + home.string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                               "XDG_RUNTIME_DIR=" + home.string()};
        request.stderrFd = errorFd;
        request.workingFolder = home.string();  // the tests' own folder may be out of that user's reach
        auto companion = spawnProcess(request);
        close(errorFd);
        return companion;
    };
    ppt::PptConfig config;
    config.superviseCompanion = false;
    config.openReplyMs = 90000;
    controller_ = std::make_unique<ppt::PptController>(config, host_, desktop_);
    {
        auto other = otherRun(root_ / "other.log");
        ASSERT_TRUE(other);
        EXPECT_EQ(open(deck), 3) << std::ifstream(root_ / "other.log").rdbuf();
        controller_->closeFile();
        controller_->waitIdle();
        other->signal(SIGTERM);
        EXPECT_TRUE(other->waitFor(30000));
    }

    // The cache as an office run under a private umask left it: named once.
    const fs::path inner = fs::path(cacheFolder) / "uno_packages";
    ASSERT_TRUE(fs::is_directory(inner));
    chmod(inner.c_str(), 0700);
    auto other = otherRun(root_ / "other-unreadable.log");
    ASSERT_TRUE(other);
    open(deck);
    other->signal(SIGTERM);
    EXPECT_TRUE(other->waitFor(30000));
    std::ifstream in(root_ / "other-unreadable.log");
    int named = 0;
    for (std::string line; std::getline(in, line);)
        named += line.find("cannot read the shared folder " + inner.string() + " ") != std::string::npos;
    EXPECT_EQ(named, 1);
}

}  // namespace
