/*
 * Turns how long a program ran into the wait before its next start, doubling it for quick ends in
 * a row.
 */
#include "ui/ppt/zentrovel/restart_backoff.h"

#include <algorithm>

namespace zentrovel {

BackoffTimes BackoffTimes::scaled(int64_t unitMs) {
    BackoffTimes t;
    unitMs = std::max<int64_t>(unitMs, 1);
    t.firstWaitMs = t.firstWaitMs * unitMs / 1000;
    t.maxWaitMs = t.maxWaitMs * unitMs / 1000;
    t.stableMs = t.stableMs * unitMs / 1000;
    return t;
}

int64_t RestartBackoff::ended(int64_t upMs) {
    if (upMs >= times_.stableMs) {
        quickEnds_ = 0;
        return 0;
    }
    int64_t wait = times_.firstWaitMs;
    // With the default times the waits run 1000, 2000, 4000 and so on to 128000 ms; the ninth
    // doubles to 256000 and is cut to 240000.
    for (int i = 0; i < quickEnds_ && wait < times_.maxWaitMs; ++i) wait *= 2;
    ++quickEnds_;
    return std::min(wait, times_.maxWaitMs);
}

}  // namespace zentrovel
