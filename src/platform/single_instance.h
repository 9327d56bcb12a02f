#pragma once
// A named single-instance lock: an exclusive flock on "<name>.lock" in the
// runtime folder. The kernel releases it when the process ends, so a crashed
// instance leaves nothing stale behind.
#include <string>

class SingleInstanceLock {
public:
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this process holds the lock. False when another one does, or
    // when the lock file could not be opened (see alreadyExists()).
    bool acquired() const { return fd_ >= 0; }
    // True when the lock is held by another process.
    bool alreadyExists() const { return alreadyExists_; }
    void release();

private:
    int fd_ = -1;
    bool alreadyExists_ = false;
};
