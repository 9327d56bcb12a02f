/*
 * Creates, checks and maps POSIX shared memory and places a process-shared mutex in an object of
 * its own. A ShmObject holds the descriptor, a MappedView maps it, and SharedFrameMutex keeps both
 * together. One process has to create the mutex before others can open it, since only create
 * initialises it. Failures of creating and opening come back through the ShmError argument
 * together with an invalid object or a null pointer.
 */
#include "capture/common/shared_object.h"
#include "capture/common/sanitizer_build.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Room for the mutex; one page keeps the object simple to map.
constexpr int64_t kMutexObjectBytes = 4096;

// Examines the descriptor and not the name, so the object checked is the very one that gets mapped
// later. `size` is written only on success.
ShmError checkObject(int fd, int64_t minBytes, int64_t& size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return ShmError::system;
    const ShmError error = checkSharedObject(st.st_uid, st.st_mode, st.st_size, ::getuid(), minBytes);
    if (error == ShmError::none)
        size = st.st_size;
    return error;
}

}  // namespace

ShmError checkSharedObject(uid_t owner, mode_t mode, int64_t size, uid_t ours, int64_t minBytes)
{
    if (owner != ours)
        return ShmError::foreign;
    // The mask keeps the group and other bits: 0640 leaves 040 and is refused, 0600 leaves 0 and
    // passes.
    if ((mode & 077) != 0)
        return ShmError::badMode;
    if (size < minBytes)
        return ShmError::tooSmall;
    return ShmError::none;
}

const char* shmErrorText(ShmError error)
{
    switch (error) {
    case ShmError::none: return "ok";
    case ShmError::missing: return "missing";
    case ShmError::foreign: return "owned by another user";
    case ShmError::badMode: return "open to other users";
    case ShmError::tooSmall: return "too small";
    case ShmError::system: return "system error";
    }
    return "?";
}

ShmObject::~ShmObject()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The source is left with descriptor -1, so its destructor closes nothing and the descriptor has
// one owner.
ShmObject::ShmObject(ShmObject&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)), name_(std::move(other.name_))
{
}

ShmObject& ShmObject::operator=(ShmObject&& other) noexcept
{
    // Without this test, a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
        name_ = std::move(other.name_);
    }
    return *this;
}

ShmObject ShmObject::create(const std::string& name, int64_t bytes, ShmError& error)
{
    ShmObject object;
    // O_EXCL makes the call fail on an existing name instead of adopting an object with unknown
    // content, size and mode.
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Someone left an object here: remove it only when it is ours.
        int old = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (old < 0) {
            // An object of another user with mode 0600 cannot even be opened for reading, so
            // EACCES is reported as foreign.
            error = errno == EACCES ? ShmError::foreign : ShmError::system;
            return object;
        }
        struct stat st {};
        const bool ours = ::fstat(old, &st) == 0 && st.st_uid == ::getuid();
        ::close(old);
        if (!ours) {
            error = ShmError::foreign;
            return object;
        }
        ::shm_unlink(name.c_str());
        // Tried only once more: if another process takes the name in between, this fails as well
        // and ends as a system error.
        fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        error = ShmError::system;
        return object;
    }
    // The umask may have narrowed the mode further; make it exactly 0600.
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        ::close(fd);
        ::shm_unlink(name.c_str());
        error = ShmError::system;
        return object;
    }
    // The fields are filled only after every step succeeded, so each earlier return hands back an
    // object whose valid() is false.
    object.fd_ = fd;
    object.size_ = bytes;
    object.name_ = name;
    error = ShmError::none;
    return object;
}

ShmObject ShmObject::open(const std::string& name, bool writable, int64_t minBytes, ShmError& error)
{
    ShmObject object;
    int fd = ::shm_open(name.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd < 0) {
        error = errno == ENOENT ? ShmError::missing : errno == EACCES ? ShmError::foreign : ShmError::system;
        return object;
    }
    int64_t size = 0;
    error = checkObject(fd, minBytes, size);
    if (error != ShmError::none) {
        ::close(fd);
        return object;
    }
    object.fd_ = fd;
    // This is the object's real size, which may exceed minBytes; MappedView::map uses it as its
    // upper limit.
    object.size_ = size;
    object.name_ = name;
    return object;
}

void ShmObject::unlinkName()
{
    if (!name_.empty())
        ::shm_unlink(name_.c_str());
    // With the name cleared, a second call does nothing and cannot remove a newer object created
    // under the same name.
    name_.clear();
}

MappedView::MappedView(MappedView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

MappedView& MappedView::operator=(MappedView&& other) noexcept
{
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool MappedView::map(const ShmObject& object, int64_t bytes, bool writable)
{
    // The old view goes first, so after a failed call there is no view at all, and pointers from
    // an earlier data() are invalid either way.
    reset();
    if (!object.valid() || bytes <= 0 || bytes > object.size())
        return false;
    // MAP_SHARED makes writes visible to the other processes that map the object; a private
    // mapping would keep them local.
    void* p = ::mmap(nullptr, static_cast<size_t>(bytes), writable ? PROT_READ | PROT_WRITE : PROT_READ,
                     MAP_SHARED, object.fd(), 0);
    if (p == MAP_FAILED)
        return false;
    data_ = p;
    size_ = bytes;
    return true;
}

void MappedView::reset()
{
    if (data_ != nullptr)
        ::munmap(data_, static_cast<size_t>(size_));
    data_ = nullptr;
    size_ = 0;
}

SharedFrameMutex::SharedFrameMutex(ShmObject object, MappedView view)
    : object_(std::move(object)), view_(std::move(view))
{
}

// Releases only this process's mapping and descriptor. The mutex itself is not destroyed, as other
// processes may still have it mapped, and the name stays until unlinkName().
SharedFrameMutex::~SharedFrameMutex() = default;

std::unique_ptr<SharedFrameMutex> SharedFrameMutex::create(const std::string& name, ShmError& error)
{
    ShmObject object = ShmObject::create(name, kMutexObjectBytes, error);
    if (!object.valid())
        return nullptr;
    MappedView view;
    if (!view.map(object, kMutexObjectBytes, true)) {
        object.unlinkName();
        error = ShmError::system;
        return nullptr;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The default attribute allows use only by threads of the creating process.
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    // Robust means that the death of a holder is reported to the next locker as EOWNERDEAD instead
    // of leaving it blocked.
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    const int r = pthread_mutex_init(static_cast<pthread_mutex_t*>(view.data()), &attr);
    pthread_mutexattr_destroy(&attr);
    if (r != 0) {
        object.unlinkName();
        error = ShmError::system;
        return nullptr;
    }
    return std::unique_ptr<SharedFrameMutex>(new SharedFrameMutex(std::move(object), std::move(view)));
}

std::unique_ptr<SharedFrameMutex> SharedFrameMutex::open(const std::string& name, ShmError& error)
{
    // Asks just for the size of the mutex, and does not initialise it again, which would destroy
    // the state other processes rely on.
    ShmObject object = ShmObject::open(name, true, static_cast<int64_t>(sizeof(pthread_mutex_t)), error);
    if (!object.valid())
        return nullptr;
    MappedView view;
    if (!view.map(object, static_cast<int64_t>(sizeof(pthread_mutex_t)), true)) {
        error = ShmError::system;
        return nullptr;
    }
    return std::unique_ptr<SharedFrameMutex>(new SharedFrameMutex(std::move(object), std::move(view)));
}

// ThreadSanitizer (GCC 12's, and Clang 14's alike) does not see
// pthread_mutex_clocklock and would report every unlock as one of an
// unlocked mutex; its builds wait on the realtime clock instead.
namespace {
#if defined(QV_THREAD_SANITIZER)
constexpr clockid_t kLockClock = CLOCK_REALTIME;
int timedLock(pthread_mutex_t* m, const timespec* deadline) { return pthread_mutex_timedlock(m, deadline); }
#else
// Must be the clock that timedLock waits on, because the deadline is an absolute time read from
// it.
constexpr clockid_t kLockClock = CLOCK_MONOTONIC;
int timedLock(pthread_mutex_t* m, const timespec* deadline)
{
    return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, deadline);
}
#endif
}  // namespace

bool SharedFrameMutex::lockFor(int timeoutMs)
{
    timespec deadline{};
    clock_gettime(kLockClock, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // tv_nsec has to stay below one second or the wait is rejected as invalid. Example: 1500 ms
    // from 10 s 700000000 ns gives 11 s 1200000000 ns, carried over to 12 s 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    const int r = timedLock(mutex(), &deadline);
    if (r == 0)
        return true;
    // The lock is already held here. Unlocking without marking the mutex consistent would make it
    // unusable for good.
    if (r == EOWNERDEAD) {
        // The previous holder died inside its copy; the frame may be torn,
        // which the next tick overwrites.
        pthread_mutex_consistent(mutex());
        return true;
    }
    // The caller does not hold the mutex and must not call unlock().
    return false;
}

void SharedFrameMutex::unlock() { pthread_mutex_unlock(mutex()); }
