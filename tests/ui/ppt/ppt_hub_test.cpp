// The program in a network namespace on an X server of its own with its real
// presentation companion: an outside program hands it a presentation, the
// client hears of it and drives the slide show, and hears where its keys
// moved it.
#include "hub_process_fixture.h"
#include "platform/process_table.h"
#include "platform/spawn.h"
#include "platform/x11_windows.h"
#include "test_deck.h"
#include "x_focus.h"
#include "../../own_namespaces.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

// Last: Xlib's macros (Status, None) break the GoogleTest headers.
#include "../../private_x_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The companions counted by name and the office programs the companion
// takes up: this run's alone. The X server runs in here too
// (private_x_server.h): the companion knows its office's windows by the
// process ids the server names.
[[maybe_unused]] const bool kOwnNamespaces = own_namespaces::enter();

class HubPresentation : public HubProcessTest {};

// The waits' pace: each look opens a display or reads /proc.
constexpr auto kLook = 100ms;

TEST_F(HubPresentation, OutsideOpenReachesTheClientWhoDrivesTheShow)
{
    PrivateXServer server;
    std::string why;
    ASSERT_TRUE(server.start(false, why)) << why;
    HubOptions options;
    options.display = server.name();
    ASSERT_TRUE(hub_.prepare(QV_PROGRAM_DIR, options, why)) << why;
    std::error_code ec;
    fs::copy(fs::path(QV_PROGRAM_DIR) / "ppt", hub_.programDir() / "ppt", fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    const fs::path deck = ppt_test::makeDeck(hub_.root(), 5);
    ASSERT_FALSE(deck.empty());
    ASSERT_TRUE(hub_.start(ns_.serverNs(), why)) << why;

    auto client = registered(true, "C");
    // The controller gives an open 5 s; the first one after start-up can
    // take longer while the companion's LibreOffice comes up (a loaded
    // machine), and then reaches the client with 0 pages. The outside
    // program hands the presentation over again until its pages come.
    // The next "MsgPPT" of `action` within `timeoutMs`; null when none came.
    const auto nextPpt = [&](int action, int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (auto left = timeoutMs; left >= 0;) {
            auto frame = client->next(left);
            if (frame && frame->className == fullName("MsgPPT") && frame->message["action"].asInt() == action)
                return frame->message;
            if (!frame && left == 0)
                break;
            left = std::max(0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    until - std::chrono::steady_clock::now()).count()));
        }
        return Json::Value();
    };
    int pages = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (pages != 5 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(HubProcess::post(QV_POST_TOOL, {"copydata", "100", deck.string()}), 0);
        // Its reply comes within the controller's 5 s, or later on a
        // loaded machine: each hand-over gets 30 s.
        const Json::Value reply = nextPpt(6, 30000);
        pages = reply.isNull() ? -1 : reply["pages"].asInt();
    }
    ASSERT_EQ(pages, 5) << hub_.log();
    const auto screenShows = [](int slide, std::chrono::milliseconds limit) {
        return waitUntil([slide] { return rootPixel(100, 100) == ppt_test::kSlideColours[slide - 1]; }, limit, kLook);
    };
    Json::Value start(Json::objectValue);
    start["action"] = 0;
    ASSERT_TRUE(client->send(fullName("MsgPPT"), start));
    EXPECT_TRUE(screenShows(1, 60s)) << std::hex << rootPixel(100, 100);
    // The show's first report. One of slide 0 (open, no show) before it
    // comes from a hand-over still under way: the controller's 5 s ran out
    // on it, the presentation was handed over again, and the office opens it
    // afresh before it starts the show.
    Json::Value first;
    const auto firstUntil = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (first.isNull() && std::chrono::steady_clock::now() < firstUntil) {
        const Json::Value told = nextPpt(4, 1000);
        if (!told.isNull() && told["slideIndex"].asInt() != 0)
            first = told;
    }
    EXPECT_EQ(first["slideIndex"].asInt(), 1) << hub_.log();
    // The phone's keys go to the show once it has the focus.
    ASSERT_TRUE(waitUntil([] { return ppt_test::focusTitle().find("Presenting: ") == 0; }, 30s, kLook));

    // Page down three times, page up once: each slide the screen shows
    // reaches the phone, in order (how soon: bench/ui/ppt_bench). A key that
    // comes while the office settles after a change only ends that change:
    // the office tells the slide it stays on again, and the key is sent
    // again. A key is sent again on that report only (or when neither the
    // screen nor the office has moved for 30 s), never because the picture
    // is late: a second key on a slow machine would move the show twice.
    constexpr int kReportMs = 30000;
    int reported = 1;  // the slide the phone heard of last
    for (const auto& [keyCode, slide] : {std::pair{93, 2}, {93, 3}, {93, 4}, {92, 3}}) {
        SCOPED_TRACE(slide);
        // Reports of the slide shown now that are still on their way.
        while (!nextPpt(4, 0).isNull()) {
        }
        Json::Value key(Json::objectValue);
        key["keyCode"] = keyCode;
        ASSERT_TRUE(client->send(fullName("MsgKeyEvent"), key));
        int sent = 1;
        bool shown = false;
        Json::Value changed;
        auto quietSince = std::chrono::steady_clock::now();
        while (!shown || changed.isNull()) {
            shown = shown || rootPixel(100, 100) == ppt_test::kSlideColours[slide - 1];
            const Json::Value told = nextPpt(4, 100);
            if (!told.isNull() && told["slideIndex"].asInt() != reported) {
                changed = told;
                continue;
            }
            const bool stays = !told.isNull() && changed.isNull() && !shown;
            const bool quiet = changed.isNull() && !shown &&
                               std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(kReportMs);
            if (stays || quiet) {
                ASSERT_LT(sent, 3) << "three keys moved nothing" << std::hex << rootPixel(100, 100) << std::dec
                                   << hub_.log();
                ASSERT_TRUE(client->send(fullName("MsgKeyEvent"), key));
                ++sent;
                quietSince = std::chrono::steady_clock::now();
            }
            ASSERT_LT(std::chrono::steady_clock::now() - quietSince, std::chrono::milliseconds(2 * kReportMs))
                << "the screen or the report did not follow: shown " << shown << ", told "
                << changed.toStyledString() << std::hex << rootPixel(100, 100) << std::dec << hub_.log();
        }
        EXPECT_EQ(changed["slideIndex"].asInt(), slide) << changed.toStyledString();
        EXPECT_EQ(changed["slideCount"].asInt(), 5) << changed.toStyledString();
        reported = slide;
    }

    // Esc ends the show; a new start resumes at slide 3.
    Json::Value escape(Json::objectValue);
    escape["keyCode"] = 111;
    Json::Value ended;
    for (int attempt = 0; attempt < 3 && ended.isNull(); ++attempt) {
        ASSERT_TRUE(client->send(fullName("MsgKeyEvent"), escape));
        ended = nextPpt(3, 10000);
    }
    ASSERT_FALSE(ended.isNull());
    EXPECT_EQ(nextPpt(4, kReportMs)["slideIndex"].asInt(), 3);
    ASSERT_TRUE(client->send(fullName("MsgPPT"), start));
    EXPECT_TRUE(screenShows(3, 60s)) << std::hex << rootPixel(100, 100);

    // The document window shows slide 3 before the show is up again: the
    // jump mostly comes while the show starts, and the show ends at the
    // slide it asks for, not at the first slide the show puts up.
    Json::Value jump(Json::objectValue);
    jump["action"] = 1;
    jump["slideIndex"] = 5;
    ASSERT_TRUE(client->send(fullName("MsgPPT"), jump));
    EXPECT_TRUE(screenShows(5, 30s)) << std::hex << rootPixel(100, 100) << std::dec << hub_.log();
    hub_.kill();
    // The killed program could not end its companion: end it here (it ends its LibreOffice).
    const fs::path companion = hub_.programDir() / "ppt" / "Zentrovel";
    for (const auto& process : listOwnProcesses())
        if (fs::path(process.exe) == companion)
            endProcess(process.pid, 10000);
}

// soffice.bin processes with an argument that holds `part`, or, with
// `holding` false, with none that does.
std::vector<pid_t> offices(const std::string& part, bool holding = true)
{
    std::vector<pid_t> pids;
    for (const auto& process : listOwnProcesses()) {
        if (fs::path(process.exe).filename() != "soffice.bin")
            continue;
        bool holds = false;
        for (const auto& argument : processArguments(process.pid))
            holds |= argument.find(part) != std::string::npos;
        if (holds == holding)
            pids.push_back(process.pid);
    }
    return pids;
}

// A phone sends .odp files, which the hub opens on the desktop (the desktop's
// own LibreOffice); the show's office is not touched, and a .pptx the phone
// sends between them opens in it each time.
TEST_F(HubPresentation, PhoneSentOdpFilesOpenOnTheDesktopBesideTheShow)
{
    PrivateXServer server;
    std::string why;
    ASSERT_TRUE(server.start(false, why)) << why;
    HubOptions options;
    options.display = server.name();
    options.profile = "[DBG]\non=1\nfile=1\n";
    ASSERT_TRUE(hub_.prepare(QV_PROGRAM_DIR, options, why)) << why;
    std::error_code ec;
    fs::copy(fs::path(QV_PROGRAM_DIR) / "ppt", hub_.programDir() / "ppt", fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    const fs::path deck = ppt_test::makeDeck(hub_.root(), 5);
    ASSERT_FALSE(deck.empty());
    SpawnRequest convert;
    convert.program = "/usr/bin/soffice";
    convert.arguments = {"-env:UserInstallation=file://" + (hub_.root() / "convert-profile").string(), "--headless",
                         "--convert-to", "odp", "--outdir", (hub_.root() / "odp").string(),
                         (hub_.root() / "deck.fodp").string()};
    auto converting = spawnProcess(convert);
    ASSERT_TRUE(converting && converting->waitFor(120000) && converting->exitCode() == 0);
    ASSERT_TRUE(hub_.start(ns_.serverNs(), why)) << why;
    auto client = registered(true, "C");

    const auto read = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto send = [&](int64_t id, const std::string& name, const std::string& bytes) {
        Json::Value begin(Json::objectValue);
        begin["action"] = 1;
        begin["fileId"] = static_cast<Json::Int64>(id);
        begin["fileName"] = name;
        begin["fileSize"] = static_cast<Json::Int64>(bytes.size());
        Json::Value part = begin, end = begin;
        part["action"] = 2;
        end["action"] = 0;
        part.removeMember("fileName");
        part.removeMember("fileSize");
        end.removeMember("fileName");
        end.removeMember("fileSize");
        return client->send(fullName("MsgFile"), begin) &&
               client->send(fullName("MsgFile"), part, bytes.data(), static_cast<int>(bytes.size())) &&
               client->send(fullName("MsgFile"), end);
    };
    // The next "MsgPPT" of `action` within `timeoutMs`; null when none came.
    const auto nextPpt = [&](int action, int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (auto left = timeoutMs; left > 0;) {
            auto frame = client->next(left);
            if (frame && frame->className == fullName("MsgPPT") && frame->message["action"].asInt() == action)
                return frame->message;
            left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        until - std::chrono::steady_clock::now()).count());
        }
        return Json::Value();
    };
    const std::string pptx = read(deck), odp = read(hub_.root() / "odp" / "deck.odp");
    ASSERT_FALSE(odp.empty());
    const std::string show = "Vantrel/Zentrovel/profile";
    const auto pagesOfPptx = [&](int64_t id) {
        // The first open may wait out the office's start: sent again then.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!send(id * 10 + attempt, "talk.pptx", pptx))
                return -1;
            const Json::Value opened = nextPpt(6, 60000);
            if (opened.isNull())
                return -1;
            if (opened["pages"].asInt() == 5)
                return 5;
        }
        return 0;
    };
    // Each round the phone leaves at its end, which closes its show: the
    // show's office waits with no document, as it does when the .odp comes
    // first (an office with no document ends after a conversion handed to it).
    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(waitUntil([&] { return offices(show).size() == 1; }, 60s, kLook)) << hub_.log();
        const auto showOffice = offices(show);
        ASSERT_TRUE(send(1000 + round, "deck" + std::to_string(round) + ".odp", odp));
        // On the desktop, and its pictures reach the phone.
        EXPECT_TRUE(waitUntil([&] { return !offices(".odp").empty(); }, 60s, kLook)) << hub_.log();
        const Json::Value pictures = nextPpt(2, 60000);
        EXPECT_EQ(pictures["urls"].size(), 5u) << hub_.log();
        EXPECT_EQ(offices(show), showOffice) << "the show's office ended\n" << hub_.log();
        for (const pid_t pid : offices(show, false))
            endProcess(pid, 5000);  // the desktop's, closed by the PC's user
        EXPECT_EQ(pagesOfPptx(10 + round), 5) << hub_.log();
        const auto withShow = offices(show);
        client.reset();  // the controlling phone leaves: its show is closed
        ASSERT_TRUE(waitUntil([&] { return offices(show).size() == 1 && offices(show) != withShow; }, 60s, kLook))
            << hub_.log();
        client = registered(true, "C");
    }
    const std::string log = hub_.log();
    EXPECT_EQ(log.find("ended with"), std::string::npos) << log;
    hub_.kill();
    const fs::path companion = hub_.programDir() / "ppt" / "Zentrovel";
    for (const auto& process : listOwnProcesses())
        if (fs::path(process.exe) == companion)
            endProcess(process.pid, 10000);
}

}  // namespace
