#pragma once
// The process's limit on open descriptors. The hub serves hundreds of
// connections, viewers and files at once (hub/net/share_limits.h), more than
// the 1 024 a desktop session's soft limit allows, so it raises its soft
// limit to the hard one at start. Its children get the limit it started with
// back (spawn.h): a program that uses select() cannot take a descriptor
// numbered past 1 023.

// Raises the soft limit to the hard one, capped at kServingDescriptors. Once,
// in main, before any thread starts. False when the limit could not be read
// or set (the inherited one stays).
bool raiseDescriptorLimit();

// Sets the soft limit the process started with again, when
// raiseDescriptorLimit raised it. Async-signal-safe: for a forked child
// before its exec.
void restoreInheritedDescriptorLimit();

// Enough for every share table's total together with the program's own
// descriptors many times over; the kernel's per-process cost is per
// descriptor in use, not per limit.
constexpr unsigned long kServingDescriptors = 65536;
