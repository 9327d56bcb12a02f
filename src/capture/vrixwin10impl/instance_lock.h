#pragma once
// The capture program's single-instance lock: an exclusive flock on
// "<name>.lock" in the per-user runtime folder ($XDG_RUNTIME_DIR, else
// /tmp/quorvane3-<uid>, 0700). The kernel drops it when the process ends,
// so a killed instance leaves nothing stale. (The capture program carries
// its own copy: it links no Qt.)
#include <string>

class InstanceLock {
public:
    explicit InstanceLock(const std::string& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool acquired() const { return fd_ >= 0; }
    // Another process holds it (as opposed to an unusable runtime folder).
    bool heldElsewhere() const { return heldElsewhere_; }

private:
    int fd_ = -1;
    bool heldElsewhere_ = false;
};
