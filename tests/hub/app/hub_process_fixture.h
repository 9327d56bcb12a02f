#pragma once
// GoogleTest fixture around HubHarness: the program's namespace with adapter
// 198.18.0.1 (pair 0), the program itself, and scripted clients from the
// clients' namespace. Skips when namespaces cannot be made (not root).
// fullName, stateClasses, readStates and nextOf come with hub_harness.h;
// <chrono> and <thread> with this header, for the tests' deadlines.
#include "hub_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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
    ::testing::AssertionResult waitForAdapters(size_t count)
    {
        std::string why;
        if (harness_.waitForAdapters(count, why))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << why;
    }

    // Prepares and starts the program; fails the test when it does not come up.
    void startHub(const HubOptions& options = {})
    {
        std::string why;
        ASSERT_TRUE(harness_.start(options, why)) << why;
    }

    // A connection that has read the server's "MsgServerInfo".
    std::unique_ptr<TestClient> connect()
    {
        std::unique_ptr<TestClient> client;
        std::string why;
        EXPECT_TRUE(harness_.connect(client, why)) << why;
        return client;
    }

    // A connection that announced itself: the controlling client when
    // `admin`, a viewer otherwise. Returns once the program has taken it and
    // the five state broadcasts reached it (in `states` when given, in
    // arrival order; other frames skipped).
    std::unique_ptr<TestClient> registered(bool admin, const std::string& uniqueId,
                                           std::vector<ReceivedFrame>* states = nullptr)
    {
        std::unique_ptr<TestClient> client;
        std::string why;
        EXPECT_TRUE(harness_.registered(client, admin, uniqueId, why, states)) << why;
        return client;
    }

    HubHarness harness_ {QV_PROGRAM_DIR};
    NetNamespaces& ns_ = harness_.namespaces();
    HubProcess& hub_ = harness_.hub();
};
