#pragma once
// Waitable handles: a thread, an event or a child process (the platform layer
// adds the process kind). A null Handle means "none".
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

constexpr uint32_t kInfiniteWait = 0xFFFFFFFFu;

class Waitable {
public:
    virtual ~Waitable() = default;
    // Waits until the object is signalled or `timeoutMs` passes
    // (kInfiniteWait: no limit). True when signalled.
    virtual bool waitFor(uint32_t timeoutMs) = 0;
};

using Handle = std::unique_ptr<Waitable>;

// Waits for `handle`, then closes it and sets it to null. False at once for
// a null handle; true when the wait ended because the object was signalled.
// A second call on the same variable is harmless.
bool waitForEvent(Handle& handle, uint32_t timeoutMs);

// A thread whose handle is signalled when its function has returned. Closing
// the handle of a thread that still runs lets it run on, detached. An
// exception that leaves `body` ends the thread and is logged with `name`
// (logCaughtException); `name` must outlive the thread (a literal).
Handle startThread(std::function<void()> body, const char* name = "a thread of startThread");

// A manual-reset or auto-reset event. The handle stays with its creator;
// other threads hold the returned shared pointer to set it.
class Event : public Waitable {
public:
    enum class Reset { manual, automatic };
    explicit Event(Reset reset = Reset::manual, bool initiallySet = false);
    void set();
    void reset();
    bool waitFor(uint32_t timeoutMs) override;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_;
    Reset reset_;
};
