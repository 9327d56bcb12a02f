/*
 * Lets one process at a time hold a name, through an flock on a file in the private runtime
 * folder.
 */
#include "platform/single_instance.h"
#include "platform/runtime_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SingleInstanceLock::SingleInstanceLock(const std::string& name)
{
    std::filesystem::path folder = runtimeFolder();
    if (folder.empty())
        return;
    std::filesystem::path file = folder / (name + ".lock");
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Only a lock held elsewhere counts as already existing; other errors do not.
        alreadyExists_ = errno == EWOULDBLOCK;
        ::close(fd);
        return;
    }
    fd_ = fd;
}

SingleInstanceLock::~SingleInstanceLock() { release(); }

void SingleInstanceLock::release()
{
    // Closing the descriptor drops the lock; the file itself stays, and a second call does
    // nothing.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}
