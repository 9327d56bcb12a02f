// The presentation controller against a companion socket the test drives.
#include "fake_companion.h"
#include "platform/process_table.h"
#include "platform/spawn.h"
#include "../../own_namespaces.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (controller.companionStarts() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(controller.companionStarts(), 2);  // the start and one restart
    }

    // A same-named program elsewhere is not ours to end.
    auto& other = run(root_ / "elsewhere" / "Zentrovel");
    {
        ppt::PptController controller(config, host_, desktop_);
        // Past the keep-alive check, which finds the other one running.
        std::this_thread::sleep_for(std::chrono::milliseconds(config.keepAliveDelayMs + 700));
        EXPECT_FALSE(other->waitFor(0));
        // It counts as running for the keep-alive check, as the name rule says.
        EXPECT_EQ(controller.companionStarts(), 1);
    }
}

}  // namespace
