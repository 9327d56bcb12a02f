#pragma once
// The number of threads this process has now (its /proc/self/task entries).
#include <cstddef>
#include <filesystem>

inline size_t threadsOfThisProcess()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}
