#pragma once
// When to start a program again that ended by itself. One that ended soon
// after its start (before `stableMs`) waits `firstWaitMs`, then twice that
// after each further quick end, up to `maxWaitMs`; one that stayed up that
// long is started again at once and the next quick end waits `firstWaitMs`
// again. Pure; any thread, one owner.
#include <cstdint>

namespace zentrovel {

struct BackoffTimes {
    int64_t firstWaitMs = 1000;
    // With a cap of 60 s a program that never starts would still be started
    // ten times a minute... an hour; 240 s keeps it at ten starts in the
    // first ten minutes and 15 an hour after that.
    int64_t maxWaitMs = 240000;
    int64_t stableMs = 60000;

    // Every time `unitMs` / 1000 of the default (tests shorten them all at once).
    static BackoffTimes scaled(int64_t unitMs);
};

class RestartBackoff {
public:
    explicit RestartBackoff(BackoffTimes times = {}) : times_(times) {}

    // The program ended after running `upMs`: how long to wait before the
    // next start.
    int64_t ended(int64_t upMs);
    // Quick ends in a row so far.
    int quickEnds() const { return quickEnds_; }
    const BackoffTimes& times() const { return times_; }

private:
    BackoffTimes times_;
    int quickEnds_ = 0;
};

}  // namespace zentrovel
