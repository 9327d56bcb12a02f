#pragma once
// CaptureProgram: the capture program (VRIXWin10Impl) as the main program's
// child, started again when it ends on its own. Each end is reaped and
// logged; restarts wait restartDelayMs, doubling with each quick end, and
// stop after maxQuickRestarts ends that each came within quickRunMs of their
// start (a program that cannot run here is not started forever). A run that
// lasted longer than quickRunMs starts the count again.
//
// Threads: the constructor, stopRestarts and end on the owner's thread; a
// watcher thread of its own waits on the child and starts the next one.
#include "platform/spawn.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct CaptureProgramOptions {
    std::string program;             // absolute path
    uint32_t restartDelayMs = 500;   // before the first restart; doubled after each quick end
    uint32_t quickRunMs = 10000;     // a run shorter than this counts as a quick end
    int maxQuickRestarts = 5;        // quick ends in a row before giving up
};

class CaptureProgram {
public:
    // Starts the program; started() tells whether it runs.
    explicit CaptureProgram(CaptureProgramOptions options);
    // end(2000) unless ended already.
    ~CaptureProgram();
    CaptureProgram(const CaptureProgram&) = delete;
    CaptureProgram& operator=(const CaptureProgram&) = delete;

    bool started() const { return startedOnce_; }
    // No more restarts from now on (the running program is left running).
    void stopRestarts();
    // Stops restarts, then ends the running program: SIGTERM, SIGKILL after
    // graceMs; reaped.
    void end(uint32_t graceMs);

    // For tests: the running child (replaced at each restart; null while
    // none runs) and the number of restarts so far.
    const ProcessHandle* current() const;
    int restarts() const { return restarts_.load(); }
    // False once the watcher has stopped (given up, or stopped).
    bool watching() const { return watching_.load(); }

private:
    std::unique_ptr<ProcessHandle> start();
    void watch();

    CaptureProgramOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;                  // under mutex_
    std::unique_ptr<ProcessHandle> child_;   // under mutex_
    bool startedOnce_ = false;
    std::atomic<int> restarts_{0};
    std::atomic<bool> watching_{false};
    std::thread watcher_;
};
