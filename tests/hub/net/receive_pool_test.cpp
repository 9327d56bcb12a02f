// The receive pool: each watched socket's first readiness goes to one
// thread, connections served at once each have a thread, threads of ended
// connections are used again, and a forgotten socket is never served.
#include "hub/net/receive_pool.h"

#include "../../wait_until.h"
#include "process_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Socket pairs: the pool watches one end, the test writes the other.
struct Pair {
    int watched = -1, peer = -1;
    Pair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            watched = fds[0];
            peer = fds[1];
        }
    }
    ~Pair()
    {
        if (watched >= 0)
            close(watched);
        if (peer >= 0)
            close(peer);
    }
    void poke() const { ASSERT_EQ(write(peer, "x", 1), 1); }
};

// What serve() saw: how often each key came, on which thread.
struct Served {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<uint64_t, int> calls;
    std::set<std::thread::id> threads;
    int running = 0;
    bool waitFor(size_t keys)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return calls.size() >= keys; });
    }
};

TEST(ReceivePool, ConnectionsServedAtOnceEachHaveAThread)
{
    Served served;
    constexpr int kConnections = 12;  // more than the spares
    ReceivePool pool;
    ASSERT_TRUE(pool.start(
        [&](uint64_t key) {
            std::unique_lock<std::mutex> lock(served.mutex);
            ++served.calls[key];
            served.threads.insert(std::this_thread::get_id());
            ++served.running;
            served.changed.notify_all();
            // Each connection is served until every one has begun: they
            // can only all begin if none waits for another's thread.
            served.changed.wait_for(lock, 10s, [&] { return served.calls.size() >= kConnections; });
        },
        1, 3, 6));
    std::vector<Pair> pairs(kConnections);
    for (int i = 0; i < kConnections; ++i) {
        ASSERT_TRUE(pool.watch(pairs[i].watched, static_cast<uint64_t>(i + 1)));
        pairs[i].poke();
    }
    ASSERT_TRUE(served.waitFor(kConnections));
    pool.stop();
    EXPECT_EQ(served.threads.size(), static_cast<size_t>(kConnections));
    for (const auto& [key, count] : served.calls)
        EXPECT_EQ(count, 1) << "key " << key << ": one readiness, one serve";
}

TEST(ReceivePool, EndedConnectionsGiveTheirThreadBackAndForgottenOnesAreNotServed)
{
    Served served;
    ReceivePool pool;
    ASSERT_TRUE(pool.start(
        [&](uint64_t key) {
            std::lock_guard<std::mutex> lock(served.mutex);
            ++served.calls[key];
            served.threads.insert(std::this_thread::get_id());
            served.changed.notify_all();
        },
        1, 2, 4));
    // Connections one after the other are served by the parked threads.
    constexpr int kConnections = 20;
    std::vector<Pair> pairs(kConnections);
    for (int i = 0; i < kConnections; ++i) {
        ASSERT_TRUE(pool.watch(pairs[i].watched, static_cast<uint64_t>(i + 1)));
        pairs[i].poke();
        ASSERT_TRUE(served.waitFor(static_cast<size_t>(i + 1)));
    }
    // Forgotten before its data: never served, though later ones are; an
    // end without data is served too (its thread reads the end).
    Pair forgotten, later, ended;
    ASSERT_TRUE(pool.watch(forgotten.watched, 1000));
    pool.forget(forgotten.watched);
    forgotten.poke();
    ASSERT_TRUE(pool.watch(later.watched, 1001));
    later.poke();
    ASSERT_TRUE(pool.watch(ended.watched, 1002));
    close(ended.peer);
    ended.peer = -1;
    ASSERT_TRUE(served.waitFor(kConnections + 2));
    pool.stop();
    EXPECT_EQ(served.calls.count(1000), 0u);
    EXPECT_EQ(served.calls.count(1001), 1u);
    EXPECT_EQ(served.calls.count(1002), 1u);
    EXPECT_LE(served.threads.size(), 4u) << "the parked threads, not one each";
}


// After a burst of connections, the threads beyond the spares go back once
// no connection came for them within the idle limit, their stacks with them
// (no later connection comes to join them here); the spares stay.
TEST(ReceivePool, ABurstsThreadsGoBackWhenIdle)
{
    startRuntimeThreads();
    const size_t before = threadsOfThisProcess();
    const size_t stacksBefore = threadStacksOfThisProcess();
    Served served;
    constexpr int kConnections = 16;
    ReceivePool pool;
    ASSERT_TRUE(pool.start(
        [&](uint64_t key) {
            std::unique_lock<std::mutex> lock(served.mutex);
            ++served.calls[key];
            served.changed.notify_all();
            served.changed.wait_for(lock, 10s, [&] { return served.calls.size() >= kConnections; });
        },
        1, 3, 16, 100ms));
    std::vector<Pair> pairs(kConnections);
    for (int i = 0; i < kConnections; ++i) {
        ASSERT_TRUE(pool.watch(pairs[i].watched, static_cast<uint64_t>(i + 1)));
        pairs[i].poke();
    }
    ASSERT_TRUE(served.waitFor(kConnections));
    EXPECT_GE(threadsOfThisProcess(), before + kConnections);
    EXPECT_TRUE(waitUntil([&] { return threadsOfThisProcess() <= before + 3; }, 10s))
        << threadsOfThisProcess() - before << " threads still there";
    // The spares, the last thread to return, and the few the C library keeps.
    EXPECT_TRUE(waitUntil([&] { return threadStacksOfThisProcess() <= stacksBefore + 8; }, 10s))
        << threadStacksOfThisProcess() - stacksBefore << " more thread stacks mapped than before the burst";
    Pair next;
    ASSERT_TRUE(pool.watch(next.watched, 100));
    next.poke();
    EXPECT_TRUE(served.waitFor(kConnections + 1)) << "a spare serves the next connection";
    pool.stop();
}

}  // namespace
