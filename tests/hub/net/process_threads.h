#pragma once
// The threads of this process: those running now (its /proc/self/task
// entries), and the thread stacks it has mapped, which include those of
// threads that returned but were never joined.
#include <pthread.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// A sanitizer's runtime starts a thread of its own with the process's
// first thread: a test that counts threads calls this before it counts.
inline void startRuntimeThreads() { std::thread([] {}).join(); }

inline size_t threadsOfThisProcess()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Anonymous read-write mappings of a new thread's stack size (the guard
// page is a mapping of its own). The C library also keeps a few stacks of
// joined threads for reuse (up to 40 MiB), so a count settles within a few
// stacks, not exactly.
inline size_t threadStacksOfThisProcess()
{
    pthread_attr_t attr;
    size_t stackBytes = 0;
    if (pthread_getattr_default_np(&attr) != 0)
        return 0;
    pthread_attr_getstacksize(&attr, &stackBytes);
    pthread_attr_destroy(&attr);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::ifstream maps("/proc/self/maps");
    size_t count = 0;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        if (perms != "rw-p" || inode != "0" || !path.empty())
            continue;
        const size_t dash = range.find('-');
        const size_t start = std::stoul(range.substr(0, dash), nullptr, 16);
        const size_t bytes = std::stoul(range.substr(dash + 1), nullptr, 16) - start;
        count += bytes == stackBytes || bytes == stackBytes - page;
    }
    return count;
}
