#pragma once
// Waits for a condition that another thread or process brings about: true
// as soon as `condition` holds, false once `limit` has passed without it.
// Looks every `step` (10 ms; longer where each look is costly, e.g. runs a tool).
#include <chrono>
#include <functional>
#include <thread>

inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                      std::chrono::milliseconds step = std::chrono::milliseconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}
