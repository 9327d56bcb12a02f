#pragma once
// Per-user POSIX shared memory objects of the capture link and the robust
// process-shared mutex that guards the frame memory.
//
// Trust rule: an object is used only when it belongs to our uid and gives
// no access to group or others (mode 0600); a foreign object of the same name
// is refused, never reused or removed. Not thread-safe: each object belongs
// to one owner, except SharedFrameMutex::lockFor/unlock, which any thread of
// any process that mapped the mutex may call.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <sys/types.h>
#include <string>

enum class ShmError {
    none,
    missing,    // no object of that name
    foreign,    // another uid owns it
    badMode,    // group or others have access
    tooSmall,   // smaller than the caller needs
    system,     // any other failure (errno kept by the caller's log)
};

const char* shmErrorText(ShmError error);

// What open() checks of an object that its creator left: owner `owner`,
// mode `mode` and `size` bytes, for a caller of uid `ours` that needs at
// least `minBytes` bytes.
ShmError checkSharedObject(uid_t owner, mode_t mode, int64_t size, uid_t ours, int64_t minBytes);

// An open shared memory object (file descriptor and size). Movable owner of
// the descriptor; the name stays in the system until unlinkName().
class ShmObject {
public:
    ShmObject() = default;
    ~ShmObject();
    ShmObject(ShmObject&& other) noexcept;
    ShmObject& operator=(ShmObject&& other) noexcept;
    ShmObject(const ShmObject&) = delete;
    ShmObject& operator=(const ShmObject&) = delete;

    // Creates `name` with mode 0600 and `bytes` bytes (zero-filled). A stale
    // object of ours under that name (a crashed earlier run) is unlinked
    // first; a foreign one makes the call fail with ShmError::foreign.
    static ShmObject create(const std::string& name, int64_t bytes, ShmError& error);
    // Opens an existing object read-only or read-write after checking owner,
    // mode and that it holds at least `minBytes` bytes.
    static ShmObject open(const std::string& name, bool writable, int64_t minBytes, ShmError& error);

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int64_t size() const { return size_; }
    const std::string& name() const { return name_; }
    // Removes the name (the creator does this at exit); the descriptor stays open.
    void unlinkName();

private:
    int fd_ = -1;
    int64_t size_ = 0;
    std::string name_;
};

// A mapping of the first `bytes` bytes of a shared object. Movable owner.
class MappedView {
public:
    MappedView() = default;
    ~MappedView() { reset(); }
    MappedView(MappedView&& other) noexcept;
    MappedView& operator=(MappedView&& other) noexcept;
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;

    // Maps `bytes` bytes of `object` (0 < bytes <= object.size(), else no
    // view and false; mapping past the object's end would raise SIGBUS on
    // access instead of failing).
    bool map(const ShmObject& object, int64_t bytes, bool writable);
    void reset();
    void* data() const { return data_; }
    int64_t size() const { return size_; }

private:
    void* data_ = nullptr;
    int64_t size_ = 0;
};

// The frame mutex: a robust, process-shared pthread mutex that is the only
// content of its own shared object (the frame memory has no header).
class SharedFrameMutex {
public:
    // Creates the object and initialises the mutex (the capture program).
    static std::unique_ptr<SharedFrameMutex> create(const std::string& name, ShmError& error);
    // Opens an existing one read-write (a process-shared mutex must be
    // mapped writable to be locked) (the capture library).
    static std::unique_ptr<SharedFrameMutex> open(const std::string& name, ShmError& error);
    ~SharedFrameMutex();

    // Waits at most `timeoutMs` on the monotonic clock. A holder that died
    // leaves the mutex EOWNERDEAD: it is made consistent and counts as
    // obtained. False on time-out or when the mutex is unrecoverable.
    bool lockFor(int timeoutMs);
    void unlock();
    void unlinkName() { object_.unlinkName(); }

private:
    SharedFrameMutex(ShmObject object, MappedView view);
    pthread_mutex_t* mutex() const { return static_cast<pthread_mutex_t*>(view_.data()); }

    ShmObject object_;
    MappedView view_;
};
