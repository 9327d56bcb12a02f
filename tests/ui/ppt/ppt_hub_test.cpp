// The program in a network namespace on an X server of its own with its real
// presentation companion: an outside program hands it a presentation, the
// client hears of it and drives the slide show.
#include "hub_process_fixture.h"
#include "platform/process_table.h"
#include "platform/x11_windows.h"
#include "test_deck.h"
#include "../../own_namespaces.h"

#include <gtest/gtest.h>

#include <filesystem>

// Last: Xlib's macros (Status, None) break the GoogleTest headers.
#include "../../private_x_server.h"

namespace fs = std::filesystem;

namespace {

// The companions counted by name and the office programs the companion
// takes up: this run's alone. The X server runs in here too
// (private_x_server.h): the companion knows its office's windows by the
// process ids the server names.
[[maybe_unused]] const bool kOwnNamespaces = own_namespaces::enter();

class HubPresentation : public HubProcessTest {};

bool waitUntil(int timeoutMs, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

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
    const fs::path deck = ppt_test::makeDeck(hub_.root());
    ASSERT_FALSE(deck.empty());
    ASSERT_TRUE(hub_.start(ns_.serverNs(), why)) << why;

    auto client = registered(true, "C");
    // The controller gives an open 5 s; the first one after start-up can
    // take longer while the companion's LibreOffice comes up (a loaded
    // machine), and then reaches the client with 0 pages. The outside
    // program hands the presentation over again until its pages come.
    int pages = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (pages != 3 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(HubProcess::post(QV_POST_TOOL, {"copydata", "100", deck.string()}), 0);
        pages = -1;
        for (int i = 0; i < 30 && pages < 0; ++i) {
            auto frame = client->next(1000);
            if (frame && frame->className == fullName("MsgPPT") && frame->message["action"].asInt() == 6)
                pages = frame->message["pages"].asInt();
        }
    }
    ASSERT_EQ(pages, 3) << hub_.log();

    Json::Value start(Json::objectValue);
    start["action"] = 0;
    ASSERT_TRUE(client->send(fullName("MsgPPT"), start));
    EXPECT_TRUE(waitUntil(60000, [] { return rootPixel(100, 100) == 0xFF0000; })) << std::hex << rootPixel(100, 100);
    Json::Value jump(Json::objectValue);
    jump["action"] = 1;
    jump["slideIndex"] = 3;
    ASSERT_TRUE(client->send(fullName("MsgPPT"), jump));
    EXPECT_TRUE(waitUntil(30000, [] { return rootPixel(100, 100) == 0x0000FF; })) << std::hex << rootPixel(100, 100);
    hub_.kill();
    // The killed program could not end its companion: end it here (it ends its LibreOffice).
    const fs::path companion = hub_.programDir() / "ppt" / "Zentrovel";
    for (const auto& process : listOwnProcesses())
        if (fs::path(process.exe) == companion)
            endProcess(process.pid, 10000);
}

}  // namespace
