/*
 * Keeps a child program running: a watcher thread waits for it and starts it again after a delay
 * when it ends. While runs stay short the delays grow, and in the end restarting is given up. The
 * child and the stop flag are shared under mutex_; only the watcher replaces the child while it
 * runs, which is why end() joins the watcher before taking the child to terminate it. A first
 * start that fails leaves no watcher, so no later attempt follows.
 */
#include "media/capture_program.h"

#include "platform/logger.h"

#include <chrono>
#include <csignal>

CaptureProgram::CaptureProgram(CaptureProgramOptions options) : options_(std::move(options))
{
    child_ = start();
    startedOnce_ = child_ != nullptr;
    if (startedOnce_) {
        // Set before the thread starts, so it cannot overwrite the false that the watcher writes
        // when it finishes.
        watching_ = true;
        watcher_ = std::thread([this] {
            watch();
            watching_ = false;
        });
    }
}

CaptureProgram::~CaptureProgram() { end(2000); }

std::unique_ptr<ProcessHandle> CaptureProgram::start()
{
    SpawnRequest request;
    request.program = options_.program;
    auto process = spawnProcess(request);
    if (!process)
        logout("screen capture: cannot start %s", options_.program.c_str());
    return process;
}

void CaptureProgram::stopRestarts()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
}

void CaptureProgram::end(uint32_t graceMs)
{
    stopRestarts();
    if (watcher_.joinable())
        watcher_.join();
    std::unique_ptr<ProcessHandle> child;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        child = std::move(child_);
    }
    // A second end(), such as the destructor's after an explicit one, finds no child and returns
    // here; a child that has already exited gets no signal.
    if (!child || child->waitFor(0))
        return;
    child->signal(SIGTERM);
    if (!child->waitFor(graceMs)) {
        child->signal(SIGKILL);
        child->waitFor(kInfiniteWait);
    }
}

const ProcessHandle* CaptureProgram::current() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return child_.get();
}

// The watcher: waits for the child in slices (so that a stop is seen), logs
// its end, and starts the next one after the delay.
void CaptureProgram::watch()
{
    using Clock = std::chrono::steady_clock;
    int quickEnds = 0;
    uint32_t delayMs = options_.restartDelayMs;
    auto startedAt = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        ProcessHandle* child = child_.get();
        lock.unlock();
        const bool ended = child->waitFor(200);  // reaps it
        lock.lock();
        if (!ended)
            continue;
        const auto ranMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startedAt).count();
        if (stopping_)
            break;  // ended by whoever stops us
        if (ranMs >= options_.quickRunMs) {
            quickEnds = 0;
            delayMs = options_.restartDelayMs;
        }
        // With maxQuickRestarts 3, the first three quick ends each lead to a restart and the
        // fourth gives up, logged as 3 + 1 = 4 times.
        if (quickEnds >= options_.maxQuickRestarts) {
            logout("screen capture: the capture program ended (exit code %d) %d times within %u ms of its start; "
                   "not started again",
                   child->exitCode(), quickEnds + 1, options_.quickRunMs);
            return;
        }
        logout("screen capture: the capture program ended (exit code %d) after %lld ms; starting it again in %u ms",
               child->exitCode(), static_cast<long long>(ranMs), delayMs);
        if (wake_.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stopping_; }))
            break;
        if (ranMs < options_.quickRunMs) {
            ++quickEnds;
            // The doubled value applies to the next quick end: a restartDelayMs of 1000 gives
            // waits of 1000, 2000, 4000 and so on, up to 30000.
            delayMs = std::min<uint32_t>(delayMs * 2, 30000);
        }
        lock.unlock();
        auto next = start();
        lock.lock();
        child_ = std::move(next);
        startedAt = Clock::now();
        ++restarts_;
        if (!child_)
            return;  // logged by start
        logout("screen capture: the capture program runs again (restart %d)", restarts_.load());
    }
}
