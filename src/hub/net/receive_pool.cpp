/*
 * Hands a watched socket to one waiting thread through a shared epoll set. start() makes the set
 * and a stop eventfd, then the threads that wait in worker(). watch() arms a socket under its key;
 * its first event takes one thread out of the parked count and into serve_, after which that
 * thread parks again or exits. mutex_ guards the counts and the thread list, but waiting and
 * serving run without it. stop() sets its flag before signalling, so woken threads find it set.
 */
#include "hub/net/receive_pool.h"

#include "platform/logger.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The stop signal's key; connection keys are client ids, from 1 up.
constexpr uint64_t kStopKey = UINT64_MAX;

}  // namespace

ReceivePool::~ReceivePool() { stop(); }

bool ReceivePool::start(Serve serve, int lowMark, int spare, int maxParked, std::chrono::milliseconds idleLimit)
{
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Level-triggered: once stop() made it readable, every waiter returns.
    epoll_event stopEvent{};
    stopEvent.events = EPOLLIN;
    stopEvent.data.u64 = kStopKey;
    if (epollFd_ < 0 || stopFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, stopFd_, &stopEvent) != 0) {
        // Kept for the caller, since close() may overwrite errno.
        const int error = errno;
        if (epollFd_ >= 0)
            ::close(epollFd_);
        if (stopFd_ >= 0)
            ::close(stopFd_);
        epollFd_ = stopFd_ = -1;
        errno = error;
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    serve_ = std::move(serve);
    stopping_ = false;
    lowMark_ = lowMark;
    // At least one above the low mark, so a refill starts a thread: lowMark 4 with spare 2 gives
    // 5.
    spare_ = std::max(spare, lowMark + 1);
    maxParked_ = std::max(spare_, maxParked);
    idleLimit_ = idleLimit;
    while (parked_ < spare_)
        spawnLocked();
    return true;
}

bool ReceivePool::watch(int fd, uint64_t key)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.joinExited();
    }
    // One-shot: the readiness goes to one thread, which then reads the
    // socket on its own; the socket stays in the set, disarmed, until forget.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = key;
    return ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) == 0;
}

void ReceivePool::forget(int fd)
{
    if (::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr) != 0 && errno != ENOENT)
        logout("receive pool: cannot stop watching socket %d: %s", fd, std::strerror(errno));
}

void ReceivePool::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (epollFd_ < 0)
            return;
        stopping_ = true;
    }
    const uint64_t one = 1;
    if (::write(stopFd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
        logout("receive pool: stop signal failed: %s", std::strerror(errno));
    std::vector<std::thread> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taken under the lock but joined outside it, because a worker needs the mutex to see
        // stopping_ and return.
        all = threads_.takeAll();
    }
    for (std::thread& t : all)
        t.join();
    std::lock_guard<std::mutex> lock(mutex_);
    ::close(epollFd_);
    ::close(stopFd_);
    epollFd_ = stopFd_ = -1;
    parked_ = 0;
}

void ReceivePool::spawnLocked()
{
    // Counted before the thread runs, so the loops filling up to spare_ end.
    ++parked_;
    threads_.start([this] { worker(); });
}

void ReceivePool::worker()
{
    for (;;) {
        epoll_event event{};
        const int n = ::epoll_wait(epollFd_, &event, 1, static_cast<int>(idleLimit_.count()));
        if (n < 0 && errno == EINTR)
            continue;
        const int error = errno;
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        if (n < 0) {
            logout("receive pool: epoll_wait failed: %s", std::strerror(error));
            --parked_;
            threads_.exiting();
            return;
        }
        if (n == 0 && parked_ > spare_) {
            --parked_;  // idle beyond the spares
            threads_.exiting();
            return;
        }
        if (n == 0 || event.data.u64 == kStopKey)
            continue;
        // With lowMark_ 2, spare_ 5 and 3 parked, taking this connection leaves 2, so three
        // threads start before serving begins.
        --parked_;
        if (parked_ <= lowMark_)
            while (parked_ < spare_)
                spawnLocked();
        lock.unlock();
        serve_(event.data.u64);
        lock.lock();
        if (stopping_)
            return;
        // This thread left the count when it took the connection, so it exits here without
        // decrementing.
        if (parked_ >= maxParked_) {
            threads_.exiting();
            return;
        }
        ++parked_;
    }
}
