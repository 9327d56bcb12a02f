// The hosted-address wait: what it binds, when it gives up, and that
// shutdown ends it at once. The network is scripted; waits are shortened.
#include "ui/settings/hosted_address_job.h"

#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Answers the address looks from a script (its last entry repeats) and
// waits for real, so that stopWaits() can end a wait early.
class ScriptedNetwork : public components::HostedNetwork {
public:
    explicit ScriptedNetwork(std::deque<std::string> script) : script_(std::move(script)) {}

    bool openHostedNetwork(std::string&, std::string&) override { return false; }
    void closeHostedNetwork() override {}
    std::string hostedNetworkAddress() override
    {
        ++looks;
        if (script_.empty())
            return "";
        std::string next = script_.front();
        if (script_.size() > 1)
            script_.pop_front();
        return next;
    }
    std::string hostedNetworkSsid() override { return ""; }
    std::string hostedNetworkKey() override { return ""; }
    bool isHostedNetworkAddress(uint32_t) override { return false; }
    bool waitUnlessStopping(int milliseconds) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waits;
        return !wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_; });
    }
    void stopWaits() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
    }

    std::atomic<int> looks{0};
    std::atomic<int> waits{0};  // read by the test while a job runs

private:
    std::deque<std::string> script_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

HostedAddressWaits shortWaits()
{
    HostedAddressWaits waits;
    waits.firstMs = 1;
    waits.unusableMs = 1;
    waits.noneMs = 1;
    return waits;
}

}  // namespace

TEST(HostedAddressJob, BindsTheFirstUsableAddressOrGivesUp)
{
    struct Case {
        const char* name;
        std::deque<std::string> script;
        std::vector<std::string> bound;
        int looks;
    };
    const Case cases[] = {
        {"no address six times", {""}, {}, 6},
        {"link-local, then usable", {"169.254.10.1", "10.42.0.1"}, {"10.42.0.1"}, 2},
        {"none, then usable", {"", "", "192.168.137.1"}, {"192.168.137.1"}, 3},
        {"0.0.0.0 is not usable", {"0.0.0.0", "10.42.0.1"}, {"10.42.0.1"}, 2},
        {"link-local for ever ends at its bound", {"169.254.10.1"}, {}, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedNetwork network(c.script);
        std::vector<std::string> bound;
        waitHostedAddressJob(network, [&](const std::string& a) { bound.push_back(a); }, shortWaits());
        EXPECT_EQ(bound, c.bound);
        EXPECT_EQ(network.looks.load(), c.looks);
    }
}

TEST(HostedAddressJob, SixthLookWithoutAddressEndsAfterItsWait)
{
    ScriptedNetwork network({""});
    waitHostedAddressJob(network, [](const std::string&) { FAIL(); }, shortWaits());
    EXPECT_EQ(network.waits.load(), 1 + 6);  // the first wait, then one after each look
}

TEST(HostedAddressJob, ShutdownEndsAWaitAtOnce)
{
    ScriptedNetwork network({"169.254.10.1"});
    HostedAddressWaits waits;  // the real 3 s and 5 s
    std::atomic<bool> ended{false};
    std::thread job([&] {
        waitHostedAddressJob(network, [](const std::string&) {}, waits);
        ended = true;
    });
    EXPECT_TRUE(waitUntil([&] { return network.waits.load() >= 1; }, std::chrono::seconds(30)));  // in the 3 s wait
    const auto stopAt = std::chrono::steady_clock::now();
    network.stopWaits();
    job.join();
    const auto took = std::chrono::steady_clock::now() - stopAt;
    EXPECT_TRUE(ended);
    // Far below the 3 s wait it was in; the margin is for a loaded machine.
    EXPECT_LT(took, std::chrono::milliseconds(1000));

    // A wait that starts after shutdown does not wait either (and one that
    // starts while another runs returns at once: see below).
    ScriptedNetwork later({""});
    later.stopWaits();
    waitHostedAddressJob(later, [](const std::string&) { FAIL(); }, waits);
    EXPECT_EQ(later.looks.load(), 0);
}

TEST(HostedAddressJob, OneWaitAtATime)
{
    ScriptedNetwork first({""});
    HostedAddressWaits waits;  // the real 3 s
    std::thread job([&] { waitHostedAddressJob(first, [](const std::string&) {}, waits); });
    while (first.waits == 0)
        std::this_thread::yield();
    ScriptedNetwork second({"198.18.0.1"});
    std::vector<std::string> bound;
    waitHostedAddressJob(second, [&](const std::string& a) { bound.push_back(a); }, shortWaits());
    EXPECT_TRUE(bound.empty());
    EXPECT_EQ(second.waits.load(), 0);
    first.stopWaits();
    job.join();
    // Once it has ended, the next one runs.
    waitHostedAddressJob(second, [&](const std::string& a) { bound.push_back(a); }, shortWaits());
    EXPECT_EQ(bound, std::vector<std::string>{"198.18.0.1"});
}
