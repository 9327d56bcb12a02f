#pragma once
// The system's recursive lock: the holder may lock again and must unlock as often.
#include <mutex>

class MyMutex {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

// Scope guard over lock/unlock.
class MyMutexLocker {
public:
    explicit MyMutexLocker(MyMutex& m) : mutex_(m) { mutex_.lock(); }
    ~MyMutexLocker() { mutex_.unlock(); }
    MyMutexLocker(const MyMutexLocker&) = delete;
    MyMutexLocker& operator=(const MyMutexLocker&) = delete;

private:
    MyMutex& mutex_;
};
