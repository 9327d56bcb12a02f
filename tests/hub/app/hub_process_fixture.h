#pragma once
// GoogleTest fixture around HubProcess: the program's namespace with adapter
// 198.18.0.1 (pair 0), the program itself, and scripted clients from the
// clients' namespace. Skips when namespaces cannot be made (not root).
#include "hub_process.h"
#include "hub/net/local_ipv4.h"
#include "hub/net/message_server.h"
#include "netns.h"
#include "server_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class HubProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!ns_.create(why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(ns_.addPair(0));
        ASSERT_TRUE(waitForAdapters(1)) << "198.18.0.1 never came up";
    }

    // The adapters must be up and running before the program picks its address.
    bool waitForAdapters(size_t count)
    {
        NetNamespaces::Enter inside(ns_.serverNs());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (listLocalIPv4().size() != count) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // Prepares and starts the program; fails the test when it does not come up.
    void startHub(const HubOptions& options = {})
    {
        std::string why;
        ASSERT_TRUE(hub_.prepare(QV_PROGRAM_DIR, options, why)) << why;
        ASSERT_TRUE(hub_.start(ns_.serverNs(), why)) << why;
    }

    static std::string fullName(const std::string& shortName) { return kMessageClassPrefix + shortName; }

    // A connection that has read the server's "MsgServerInfo".
    std::unique_ptr<TestClient> connect()
    {
        auto client = std::make_unique<TestClient>(ns_.clientNs(), "198.18.0.1");
        EXPECT_TRUE(client->connected());
        auto first = client->next(30000);
        EXPECT_TRUE(first && first->className == fullName("MsgServerInfo"));
        return client;
    }

    // The five state messages the program broadcasts when a client has been taken.
    static const std::vector<std::string>& stateClasses()
    {
        static const std::vector<std::string> names = {"MsgDrawingBoardState", "MsgBrushState", "MsgSpotState",
                                                       "MsgGlassState", "MsgPhotos"};
        return names;
    }

    // A connection that announced itself: the controlling client when
    // `admin`, a viewer otherwise. Returns once the program has taken it and
    // the five state broadcasts reached it (in `states` when given, in
    // arrival order; other frames skipped).
    std::unique_ptr<TestClient> registered(bool admin, const std::string& uniqueId,
                                           std::vector<ReceivedFrame>* states = nullptr)
    {
        auto client = connect();
        Json::Value info(Json::objectValue);
        info["uniqueId"] = uniqueId;
        info["admin"] = admin;
        EXPECT_TRUE(client->sendClientInfo(info));
        std::vector<ReceivedFrame> seen;
        readStates(*client, seen);
        EXPECT_EQ(seen.size(), 5u) << uniqueId << ": the state broadcasts did not all come";
        if (states)
            *states = std::move(seen);
        return client;
    }

    // Reads frames until "MsgPhotos" (the last state message), keeping the state messages.
    static void readStates(TestClient& client, std::vector<ReceivedFrame>& out, int timeoutMs = 30000)
    {
        const auto& names = stateClasses();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            auto frame = client.next(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now()).count()) + 1);
            if (!frame)
                return;
            for (const std::string& name : names)
                if (frame->className == fullName(name))
                    out.push_back(*frame);
            if (frame->className == fullName("MsgPhotos"))
                return;
        }
    }

    // The next frame of class `shortName`, skipping others.
    static std::optional<ReceivedFrame> nextOf(TestClient& client, const std::string& shortName,
                                               int timeoutMs = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return std::nullopt;
            auto frame = client.next(static_cast<int>(left));
            if (!frame)
                return std::nullopt;
            if (frame->className == fullName(shortName))
                return frame;
        }
    }

    NetNamespaces ns_;
    HubProcess hub_;  // declared after the namespaces: the program goes first
};
