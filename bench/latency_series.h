#pragma once
// Latency samples of one measured path, printed as p50, p99 and max in
// microseconds. For the benchmarks only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using BenchClock = std::chrono::steady_clock;

inline double microseconds(BenchClock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct LatencySeries {
    explicit LatencySeries(const char* n) : name(n) {}
    const char* name;
    std::vector<double> values;
    int lost = 0;  // events whose effect was never seen

    // The q-quantile (0..1) of the values; 0 without any.
    double at(double q)
    {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[size_t(q * double(values.size() - 1))];
    }

    void print()
    {
        std::sort(values.begin(), values.end());
        std::printf("%-40s p50 %8.1f us   p99 %8.1f us   max %8.1f us   (n=%zu, lost %d)\n", name, at(0.5),
                    at(0.99), values.empty() ? 0.0 : values.back(), values.size(), lost);
    }
};
