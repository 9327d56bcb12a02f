#pragma once
// The receive threads of the message server's connections. A new
// connection's socket is watched in one epoll set on which the parked
// threads wait; the thread the kernel wakes for the connection's first
// bytes (or its end) serves the connection: it goes on as its receive
// thread until serve() returns, then parks again. So a connection costs no
// thread wake before it sends something, and its first frame only the wake
// its data causes anyway (a hand-over to a parked thread at accept cost a
// second one).
//
// Parked threads: when a thread takes a connection and `lowMark` or fewer
// stay parked, threads are started up to `spare` (a burst of long-lived
// connections does not wait for thread creation one by one); a thread
// whose connection ended parks again unless `maxParked` are parked, else it
// exits. A parked thread beyond `spare` that is handed no connection for
// `idleLimit` exits, so that a burst's threads go back once it has passed.
//
// Threads: watch() and forget() from any thread; serve runs on the pool's
// threads, one connection each. Owner: the message server; stop() after
// every connection was forgotten and its serve() has returned.
#include "hub/net/pool_threads.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ReceivePool {
public:
    // Serves the connection that watch() named `key`: called once per
    // watch() whose socket became readable (data, end or error), on a
    // pool thread, for as long as the connection is served.
    using Serve = std::function<void(uint64_t key)>;

    ReceivePool() = default;
    ~ReceivePool();  // stop()
    ReceivePool(const ReceivePool&) = delete;
    ReceivePool& operator=(const ReceivePool&) = delete;

    // Creates the epoll set and starts `spare` threads. False (errno set)
    // when the epoll set or its stop signal cannot be made.
    bool start(Serve serve, int lowMark, int spare, int maxParked,
               std::chrono::milliseconds idleLimit = kParkedIdleLimit);
    static constexpr std::chrono::milliseconds kParkedIdleLimit{30000};
    // Watches `fd` (a connected socket) until its first readiness, which
    // goes to one thread as serve(key). From then on the socket stays in the
    // set disarmed, waking nobody, until closing it takes it out. False
    // (errno set) when the socket cannot be added.
    bool watch(int fd, uint64_t key);
    // Stops watching `fd` whose readiness was not handed out yet; before it
    // is closed. A serve(key) already handed out still runs.
    void forget(int fd);
    // Ends and joins every thread. Idempotent.
    void stop();

private:
    void worker();
    void spawnLocked();

    Serve serve_;
    int epollFd_ = -1;
    int stopFd_ = -1;  // eventfd, readable from stop() on
    std::mutex mutex_;
    int parked_ = 0;    // threads in or on their way to epoll_wait
    int lowMark_ = 0;
    int spare_ = 0;
    int maxParked_ = 0;
    std::chrono::milliseconds idleLimit_ = kParkedIdleLimit;
    bool stopping_ = false;
    PoolThreads threads_;
};
