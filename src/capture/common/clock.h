#pragma once
#include <cstdint>

// Monotonic milliseconds from an arbitrary origin, truncated toward zero.
// Thread-safe. Used for intervals, time stamps and ids.
int64_t gettime();

// Sleeps `ms` milliseconds with millisecond precision (absolute deadline on
// the monotonic clock, restarted after signals).
void sleep2(unsigned ms);
