#include "hub/app/quorvane3_app.h"
#include "platform/descriptor_limit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <malloc.h>

namespace {

// The allocator's settings for a program that serves hundreds of
// connections with a thread or two each, set before any thread starts.
//
// Arenas: glibc gives each new thread an arena of its own up to eight per
// core (120 on 15 cores). A burst of connections then spreads its frees
// over every arena, each keeps the pages its live blocks pin, and
// malloc_trim does not give back the free top of an arena other than the
// main one: after 30 s of 400 connections the program stayed 25 MB above
// its fresh size. Four arenas besides the main one keep the lock
// contention of the session threads low (their small blocks come from
// per-thread caches) and the kept pages few.
constexpr int kArenaMax = 4;
// Large blocks: blocks from this size up are mapped from the system and
// unmapped on free. Without a fixed threshold glibc raises it to the
// largest block freed so far (a video encoder's 18 MiB), after which such
// blocks come from the arenas and their pages stay when they are freed.
// 4 MiB keeps a 1 MiB file frame and its message in the arenas (no
// mapping per frame) and sends what only encoders and whole pictures ask
// for to the system.
constexpr int kMmapThresholdBytes = 4 << 20;

void setAllocator()
{
    mallopt(M_ARENA_MAX, kArenaMax);
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
}

}  // namespace

int main(int argc, char** argv)
{
    setAllocator();
    // Before any thread starts, and so before the logger.
    if (!raiseDescriptorLimit())
        std::fprintf(stderr, "Quorvane3: the limit on open descriptors stays as inherited: %s\n", std::strerror(errno));
    CQuorvane3App app;
    return app.initInstance(argc, argv);
}
