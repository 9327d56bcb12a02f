// The presentation controller against a companion socket the test drives.
#include "fake_companion.h"
#include "platform/logger.h"
#include "platform/process_table.h"
#include "platform/spawn.h"
#include "../../own_namespaces.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fcntl.h>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace ppt_test;
namespace fs = std::filesystem;

namespace {

// The companions counted by name, this run's alone.
[[maybe_unused]] const bool kOwnNamespaces = own_namespaces::enter();

Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

const std::string kMd5 = "0123456789abcdef0123456789ABCDEF";

class PptControllerTest : public ::testing::Test {
protected:
    void start(ppt::PptConfig config = {}) {
        config.controllerPort = port_;
        config.companionPort = companion_.port();
        config.superviseCompanion = false;
        controller_ = std::make_unique<ppt::PptController>(config, host_, desktop_);
        ASSERT_TRUE(controller_->isBound());
    }
    void reply(const std::string& json) { companion_.send(port_, parse(json)); }

    uint16_t port_ = freeUdpPort();
    FakeCompanion companion_;
    RecordingHost host_;
    RecordingDesktop desktop_;
    std::unique_ptr<ppt::PptController> controller_;
};

TEST_F(PptControllerTest, RepliesAndNotificationsBecomeBroadcasts) {
    start();
    struct Case {
        std::string datagram;   // raw text sent by the companion
        std::string broadcast;  // expected MsgPPT, "" for none
        bool otherPort = false;
    };
    const std::string urls = "[\"http://192.0.2.7:27272/.temp/" + kMd5 + "_000.png\",\"http://192.0.2.7:27272/.temp/" +
                             kMd5 + "_001.png\",\"http://192.0.2.7:27272/.temp/" + kMd5 + "_002.png\"]";
    const Case cases[] = {
        {R"({"cmd":"rep-get-image","ret":3,"md5":")" + kMd5 + "\"}", R"({"action":2,"urls":)" + urls + "}"},
        {R"({"cmd":"rep-get-image","ret":3,"md5":"abc"})", ""},  // not an MD5 text: never put into URLs
        {R"({"cmd":"rep-get-image","ret":0,"md5":")" + kMd5 + "\"}", ""},
        {R"({"cmd":"notify-slide-changed","curSlide":5,"totalPages":10})", R"({"action":4,"slideIndex":5,"slideCount":10})"},
        {R"({"cmd":"notify-slide-changed","curSlide":2,"totalPages":0})", R"({"action":4,"slideIndex":2,"slideCount":0})"},
        {R"({"cmd":"rep-get-slide-index","curSlide":-1,"totalPages":7})", R"({"action":5,"slideIndex":-1,"slideCount":7})"},
        {R"({"cmd":"rep-openX","ret":1})", ""},
        {"{not json", ""},
        {"", ""},
        {R"({"cmd":"notify-slide-changed","curSlide":"x","totalPages":1})", ""},  // wrong type: dropped
        {R"({"cmd":"notify-quit"})", "", true},                                    // not the companion's port
        {R"({"cmd":"notify-quit"})", R"({"action":3})"},
    };
    size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.datagram);
        companion_.sendText(port_, c.datagram, c.otherPort);
        if (c.broadcast.empty()) {
            // An ignored datagram; the next one is still handled.
            reply(R"({"cmd":"rep-get-slide-index","curSlide":0,"totalPages":0})");
            const auto got = host_.waitFor(expected + 1);
            ASSERT_EQ(got.size(), expected + 1);
            EXPECT_EQ(got.back()["action"].asInt(), 5);
            ++expected;
        } else {
            const auto got = host_.waitFor(expected + 1);
            ASSERT_EQ(got.size(), expected + 1);
            EXPECT_EQ(got.back(), parse(c.broadcast));
            ++expected;
        }
        if (c.datagram.find("\"curSlide\":2,\"totalPages\":0") != std::string::npos) {
            EXPECT_EQ(controller_->totalPages(), 10);  // kept
            EXPECT_EQ(controller_->currentSlide(), 2);
        }
    }
    EXPECT_EQ(controller_->currentSlide(), 0);
    EXPECT_EQ(controller_->totalPages(), 0);
}

TEST(PptProtocol, SlidePictureCountIsBounded) {
    // The count comes from a datagram: a broken companion's INT_MAX names no
    // more pictures than the bound.
    const auto urls = ppt::slideImageUrls("198.18.0.1", kMd5, 2147483647);
    ASSERT_EQ(urls.size(), size_t(ppt::kMaxSlideImages));
    EXPECT_EQ(urls.back(), "http://198.18.0.1:27272/.temp/" + kMd5 + "_9999.png");
    EXPECT_TRUE(ppt::slideImageUrls("198.18.0.1", kMd5, -5).empty());
}

TEST(PptProtocol, DeepNestingIsNoDatagram) {
    // Deeper than the JSON reader's stack limit: refused, not thrown.
    EXPECT_FALSE(ppt::decode("{\"cmd\":" + std::string(2000, '[')));
    EXPECT_TRUE(ppt::decode("{\"cmd\":\"f5\",\"x\":" + std::string(50, '[') + std::string(50, ']') + "}"));
}

TEST_F(PptControllerTest, OpenAnsweredRefusedAndUnanswered) {
    ppt::PptConfig config;
    config.openReplyMs = 400;  // instead of 5 s
    config.closeReplyMs = 300;
    start(config);

    // A stale close reply before the open does not count as any reply.
    reply(R"({"cmd":"rep-close"})");
    controller_->openFile("/data/Deck one.pptx");
    EXPECT_EQ(companion_.receive()["cmd"].asString(), "close");
    reply(R"({"cmd":"rep-close"})");
    const auto openText = companion_.receiveText();
    ASSERT_TRUE(openText);
    EXPECT_EQ(*openText, "{\"cmd\":\"open\",\"file\":\"/data/Deck one.pptx\"}\n");
    reply(R"({"cmd":"notify-slide-changed","curSlide":0,"totalPages":12})");
    reply(R"({"cmd":"rep-open","ret":1})");
    auto got = host_.waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], parse(R"({"action":6,"fileName":"Deck one.pptx","pages":12})"));
    EXPECT_TRUE(desktop_.calls().empty());

    // Refused: the shell opens it and the repair runs.
    controller_->openFile("/data/b.ppt");
    EXPECT_EQ(companion_.receive()["cmd"].asString(), "close");
    reply(R"({"cmd":"rep-close"})");
    EXPECT_EQ(companion_.receive()["cmd"].asString(), "open");
    reply(R"({"cmd":"rep-open","ret":0})");
    got = host_.waitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], parse(R"({"action":6,"fileName":"b.ppt","pages":0})"));
    EXPECT_EQ(desktop_.calls(), (std::vector<std::string>{"shell /data/b.ppt", "repair"}));

    // Unanswered: pages 0 after the wait, nothing opened by the shell.
    controller_->openFile("/data/c.odp");
    got = host_.waitFor(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3], parse(R"({"action":6,"fileName":"c.odp","pages":0})"));
    EXPECT_EQ(desktop_.calls().size(), 2u);
}

TEST_F(PptControllerTest, StartShowResumesAtTheRememberedSlide) {
    start();
    struct Case { int current, total; bool resumes; };
    const Case cases[] = {{5, 10, true}, {10, 10, false}, {0, 10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        reply("{\"cmd\":\"notify-slide-changed\",\"curSlide\":" + std::to_string(c.current) +
              ",\"totalPages\":" + std::to_string(c.total) + "}");
        host_.waitFor(host_.all().size() + 1);
        controller_->startShow();
        EXPECT_EQ(companion_.receiveText(), std::optional<std::string>("{\"cmd\":\"f5\"}\n"));
        if (c.resumes) {
            EXPECT_EQ(companion_.receiveText(), std::optional<std::string>("{\"cmd\":\"goto\",\"slide\":5}\n"));
        }
        controller_->waitIdle();
        EXPECT_FALSE(companion_.receiveText(100));
        EXPECT_EQ(desktop_.calls().back(), "raise");
    }
    controller_->gotoSlide(3);
    controller_->requestImages("/docs/.temp", kMd5);
    EXPECT_EQ(companion_.receiveText(), std::optional<std::string>("{\"cmd\":\"goto\",\"slide\":3}\n"));
    EXPECT_EQ(companion_.receiveText(),
              std::optional<std::string>("{\"cmd\":\"get-image\",\"dir\":\"/docs/.temp\",\"md5\":\"" + kMd5 + "\"}\n"));
}

TEST_F(PptControllerTest, AttachedPresentationAsksForItsImages) {
    const fs::path folder = own_namespaces::freshTempFolder("ppt-attach-");
    fs::create_directories(folder);
    std::ofstream(folder / "deck.pptx") << "abc";
    host_.docs = folder.string();
    start();
    reply(R"({"cmd":"notify-ppt-attached","filePath":")" + (folder / "missing.pptx").string() + "\"}");
    reply(R"({"cmd":"notify-ppt-attached","filePath":")" + folder.string() + "\"}");  // a folder
    reply(R"({"cmd":"notify-ppt-attached","filePath":")" + (folder / "deck.pptx").string() + "\"}");
    const Json::Value request = companion_.receive();
    EXPECT_EQ(request["cmd"].asString(), "get-image");
    EXPECT_EQ(request["dir"].asString(), (folder / ".temp").string());
    EXPECT_EQ(request["md5"].asString(), "900150983cd24fb0d6963f7d28e17f72");  // MD5 of "abc"
    EXPECT_FALSE(companion_.receiveText(200));
    fs::remove_all(folder);
}

TEST_F(PptControllerTest, OldSlideImagesAreClearedAfter120Hours) {
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr) / 3600);
    const fs::path folder = own_namespaces::freshTempFolder("ppt-clear-");
    const fs::path outside = folder.string() + "-outside";
    struct Case { uint32_t last; bool docs; bool cleared; };
    const Case cases[] = {{now - 200, true, true}, {now - 100, true, false}, {now - 200, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        fs::create_directories(folder / ".temp");
        fs::create_directories(outside);
        std::ofstream(outside / "keep.png") << "x";
        std::ofstream(folder / ".temp" / "old.png") << "x";
        fs::create_directory_symlink(outside, folder / ".temp" / "link");
        host_.docs = c.docs ? folder.string() : "";
        host_.lastClear = c.last;
        host_.clearWrites = 0;
        start();
        controller_.reset();
        EXPECT_EQ(fs::exists(folder / ".temp"), !c.cleared);
        EXPECT_EQ(host_.clearWrites, c.cleared ? 1 : 0);
        if (c.cleared) {
            EXPECT_EQ(host_.lastClear, now);
        }
        EXPECT_TRUE(fs::exists(outside / "keep.png"));  // links are never followed
        fs::remove_all(folder);
        fs::remove_all(outside);
        port_ = freeUdpPort();
    }
}

// The companion supervision, with copies of /bin/sleep as companions: a
// copy's /proc exe is the copy itself.
class PptCompanionTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = own_namespaces::freshTempFolder("ppt-companion-");
        fs::create_directories(root_ / "program" / "ppt");
        fs::create_directories(root_ / "elsewhere");
        fs::copy_file("/bin/sleep", root_ / "program" / "ppt" / "Zentrovel");
        fs::copy_file("/bin/sleep", root_ / "elsewhere" / "Zentrovel");
    }
    void TearDown() override {
        for (auto& p : started_) {
            p->signal(SIGKILL);
            p->waitFor(2000);
        }
        fs::remove_all(root_);
    }
    // Starts `program` and waits until the child runs it (its /proc exe is the copy).
    std::unique_ptr<ProcessHandle>& run(const fs::path& program) {
        SpawnRequest r;
        r.program = program.string();
        r.arguments = {"60"};
        started_.push_back(spawnProcess(r));
        auto& started = started_.back();
        if (started) {
            const std::string exe = "/proc/" + std::to_string(started->pid()) + "/exe";
            EXPECT_TRUE(waitUntil([&] {
                std::error_code error;
                return fs::read_symlink(exe, error) == program;
            }, std::chrono::seconds(30)));
        }
        return started;
    }
    fs::path root_;
    std::deque<std::unique_ptr<ProcessHandle>> started_;  // references stay valid
    RecordingHost host_;
    RecordingDesktop desktop_;
};

TEST_F(PptCompanionTest, LeftoverEndedSameNameElsewhereKeptMissingOneRestartedOnce) {
    auto& leftover = run(root_ / "program" / "ppt" / "Zentrovel");
    auto& stranger = run(root_ / "elsewhere" / "Zentrovel");
    ASSERT_TRUE(leftover && stranger);

    ppt::PptConfig config;
    config.programFolder = (root_ / "program").string();
    config.controllerPort = freeUdpPort();
    config.companionPort = freeUdpPort();
    // Long enough for the companion below to have started and ended before
    // the one keep-alive check, even on a loaded machine.
    config.keepAliveDelayMs = 1500;
    // Without arguments, our sleep copy ends at once: a companion that does not stay up.
    stranger->signal(SIGKILL);
    stranger->waitFor(2000);
    {
        ppt::PptController controller(config, host_, desktop_);
        EXPECT_TRUE(leftover->waitFor(30000));
        EXPECT_TRUE(waitUntil([&] { return controller.keepAliveChecked(); }, std::chrono::seconds(30)));
        EXPECT_EQ(controller.companionStarts(), 2);  // the start and one restart
    }

    // A same-named program elsewhere is not ours to end.
    auto& other = run(root_ / "elsewhere" / "Zentrovel");
    {
        ppt::PptController controller(config, host_, desktop_);
        // Past the keep-alive check, which finds the other one running.
        ASSERT_TRUE(waitUntil([&] { return controller.keepAliveChecked(); }, std::chrono::seconds(30)));
        EXPECT_FALSE(other->waitFor(0));
        // It counts as running for the keep-alive check, as the name rule says.
        EXPECT_EQ(controller.companionStarts(), 1);
    }
}

// A stand-in office for the real companion: a shell script that notes each
// start in `starts` and then does what `behaviour` says. kServe listens on
// the pipe the companion named, as a started office's bridge does.
void writeStandInOffice(const fs::path& office, const fs::path& starts, const std::string& behaviour) {
    std::ofstream(office) << "#!/bin/sh\n"
                             "date +%s%N >> " << starts.string() << "\n" << behaviour << "\n";
    fs::permissions(office, fs::perms::owner_all);
}

const char* const kServe =
    "echo 'up and serving' >&2\n"
    "exec python3 -c 'import os, socket, sys, time\n"
    "name = [a for a in sys.argv if a.startswith(\"--accept=pipe,name=\")][0][19:].split(\";\")[0]\n"
    "s = socket.socket(socket.AF_UNIX)\n"
    "s.bind(\"/tmp/OSL_PIPE_%d_%s\" % (os.getuid(), name))\n"
    "s.listen()\n"
    "time.sleep(600)' \"$@\"";

// The companion's log lines on our own standard error's replacement, and the
// stand-in's starts: a small harness around one real companion.
class StandInOffice {
public:
    StandInOffice(const fs::path& root, int unitMs) : root_(root) {
        setenv("ZENTROVEL_OFFICE", (root / "office").c_str(), 1);
        setenv("ZENTROVEL_TIME_UNIT_MS", std::to_string(unitMs).c_str(), 1);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        log_ = std::make_unique<Logger>(root / "hub.log", true);
        setAppLogger(log_.get());
        // Our own standard error, to see that nothing of theirs reaches it.
        std::fflush(stderr);
        savedStderr_ = dup(2);
        const int file = open((root / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, 2);
        close(file);
    }
    ~StandInOffice() {
        std::fflush(stderr);
        dup2(savedStderr_, 2);
        close(savedStderr_);
        setAppLogger(nullptr);
        unsetenv("ZENTROVEL_OFFICE");
        unsetenv("ZENTROVEL_TIME_UNIT_MS");
    }
    std::vector<int64_t> starts() const {
        std::vector<int64_t> ns;
        std::ifstream in(root_ / "starts");
        for (int64_t t; in >> t;) ns.push_back(t);
        return ns;
    }
    std::vector<std::string> logLines(const std::string& part) const {
        std::ifstream in(root_ / "hub.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.find(part) != std::string::npos) lines.push_back(line);
        return lines;
    }

private:
    fs::path root_;
    std::unique_ptr<Logger> log_;
    int savedStderr_ = -1;
};

// The real companion with a stand-in office that aborts at every start
// (status 134 and a backtrace on its standard error), on a time base of
// 50 ms for a second: 10 minutes are 30 s. A run counts as a quick end
// only below 60 units, and the good office must answer within them: 3 s,
// which a loaded machine's start of the stand-in (a shell, then Python)
// must keep within.
TEST_F(PptCompanionTest, AnOfficeThatAbortsAtStartIsStartedAgainAfterAGrowingWait) {
    constexpr int kUnitMs = 50;
    const fs::path ppt = root_ / "program" / "ppt";
    fs::copy_file(QV_PROGRAM_DIR "/ppt/Zentrovel", ppt / "Zentrovel", fs::copy_options::overwrite_existing);
    fs::copy_file(QV_PROGRAM_DIR "/ppt/show_watch.py", ppt / "show_watch.py");
    writeStandInOffice(root_ / "office", root_ / "starts",
                       "[ -e " + (root_ / "good").string() + " ] && { " + kServe + "; }\n"
                       "echo 'DeploymentException: the shared extension cache cannot be read' >&2\n"
                       "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do echo \"  #$i frame\" >&2; done\n"
                       "exit 134");
    std::ofstream(root_ / "deck.pptx") << "not opened";
    StandInOffice office(root_, kUnitMs);
    const auto ended = [&] { return office.logLines("ended with").size(); };

    ppt::PptConfig config;
    config.programFolder = (root_ / "program").string();  // the companion's fixed ports: ours alone here
    config.openReplyMs = 30000;  // an answer well before this is the companion's
    auto controller = std::make_unique<ppt::PptController>(config, host_, desktop_);

    // The 11th start comes after the first ten minutes: 1, 2, 4 ... 128,
    // then 240 units between starts. Its end is awaited: until then it may
    // still be about to look at what it is to do.
    // The waits before the 11th start: 1 + 2 + ... + 128 + 240 + 240 units.
    ASSERT_TRUE(waitUntil([&] { return ended() >= 11; }, std::chrono::milliseconds(735 * kUnitMs + 90000)))
        << testing::PrintToString(office.logLines(""));
    const auto t = office.starts();
    ASSERT_EQ(t.size(), 11u);
    const auto units = [&](size_t i) { return (t[i] - t[0]) / 1000000 / kUnitMs; };
    EXPECT_GE(units(10), 600) << "more than 10 starts in 10 minutes";
    for (size_t i = 0; i + 1 < 11; ++i) {
        const int64_t gapMs = (t[i + 1] - t[i]) / 1000000;
        EXPECT_GE(gapMs, std::min<int64_t>(int64_t(1) << i, 240) * kUnitMs) << "before start " << i + 1;
    }

    // Now the wait is 240 units: an open starts the office early, once,
    // and is refused as soon as that start has failed, not after the
    // office's next start.
    controller->openFile((root_ / "deck.pptx").string());
    const auto openedAt = std::chrono::steady_clock::now();
    const auto opened = host_.waitFor(1, config.openReplyMs);
    ASSERT_EQ(opened.size(), 1u) << testing::PrintToString(office.logLines(""));
    EXPECT_EQ(opened[0]["action"].asInt(), 6);
    EXPECT_EQ(opened[0]["pages"].asInt(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - openedAt, std::chrono::seconds(10));
    EXPECT_EQ(office.logLines("an open starts the office early").size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return ended() >= 12; }, std::chrono::seconds(30)));
    EXPECT_EQ(office.starts().size(), 12u);

    // A good office again: it is started within the current wait and stays up.
    const size_t failed = office.starts().size();
    std::ofstream(root_ / "good") << "";
    ASSERT_TRUE(waitUntil([&] { return office.starts().size() > failed; },
                          std::chrono::milliseconds(240 * kUnitMs + 10000)));
    // What a run writes reaches the log once it has stayed up 60 units.
    ASSERT_TRUE(waitUntil([&] { return !office.logLines("office: up and serving").empty(); }, std::chrono::seconds(30)))
        << testing::PrintToString(office.logLines(""));
    EXPECT_EQ(office.starts().size(), failed + 1);

    controller.reset();
    // One line for each failed start, with its status and the first line of
    // its error output; none of the backtrace; nothing on our standard error.
    const auto endLines = office.logLines("ended with");
    EXPECT_EQ(endLines.size(), failed);
    for (const auto& line : endLines) {
        EXPECT_NE(line.find("status 134"), std::string::npos) << line;
        EXPECT_NE(line.find("DeploymentException: the shared extension cache cannot be read"), std::string::npos) << line;
    }
    EXPECT_TRUE(office.logLines(") did not start:").empty());
    EXPECT_TRUE(office.logLines("frame").empty());
    std::fflush(stderr);
    EXPECT_EQ(fs::file_size(root_ / "stderr"), 0u);
    EXPECT_EQ(desktop_.calls(), (std::vector<std::string>{"shell " + (root_ / "deck.pptx").string(), "repair"}));
}

// Offices that neither crash nor come up: one that stays without a bridge
// is ended at the end of its start time (60 units) with its first error
// line, and counted as a failed start (the waits grow); one that ends with
// status 0 is no crash (the waits stay at the first).
TEST_F(PptCompanionTest, AStartWithoutABridgeFailsAndAStatusZeroEndIsNoCrash) {
    constexpr int kUnitMs = 20;
    const fs::path ppt = root_ / "program" / "ppt";
    fs::copy_file(QV_PROGRAM_DIR "/ppt/Zentrovel", ppt / "Zentrovel", fs::copy_options::overwrite_existing);
    struct Case {
        const char* behaviour;
        const char* logged;       // in each end's line
        bool growing;             // the waits double
    };
    const Case cases[] = {
        {"echo 'Warning: a warning first' >&2; echo 'the user installation could not be read' >&2; exec sleep 600",
         "did not start: its bridge did not answer within 1.2 s", true},
        {"exit 0", "ended with status 0 after", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        fs::remove(root_ / "starts");
        writeStandInOffice(root_ / "office", root_ / "starts", c.behaviour);
        StandInOffice office(root_, kUnitMs);
        auto controller = std::make_unique<ppt::PptController>(ppt::PptConfig{(root_ / "program").string()}, host_,
                                                               desktop_);
        ASSERT_TRUE(waitUntil([&] { return office.logLines(c.logged).size() >= 4; }, std::chrono::seconds(60)))
            << testing::PrintToString(office.logLines(""));
        const auto lines = office.logLines(c.logged);
        for (const auto& line : lines) {
            if (c.growing) {
                EXPECT_NE(line.find("the user installation could not be read"), std::string::npos) << line;
            } else {
                EXPECT_NE(line.find("(no crash)"), std::string::npos) << line;
                EXPECT_NE(line.find("next start in 0.0 s"), std::string::npos) << line;  // 1 unit
            }
        }
        if (c.growing) {
            EXPECT_NE(lines[0].find("next start in 0.0 s"), std::string::npos) << lines[0];  // 1 unit
            EXPECT_NE(lines[3].find("next start in 0.2 s"), std::string::npos) << lines[3];  // 8 units
        }
        controller.reset();
        // Nothing of the stand-ins is left: the one without a bridge was ended.
        EXPECT_TRUE(waitUntil([&] {
            for (const auto& p : listOwnProcesses())
                if (p.exe == "/usr/bin/sleep" && !processArguments(p.pid).empty() &&
                    processArguments(p.pid).back() == "600")
                    return false;
            return true;
        }, std::chrono::seconds(10)));
        fs::remove_all(root_ / "cache");
    }
}

}  // namespace
