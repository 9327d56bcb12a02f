#pragma once
// Runs a test program inside namespaces of its own: process ids (with a /proc
// of their own), mounts (a private /dev/shm) and network (a loopback of its
// own). What the tests or the code under test find by a name or a fixed
// address -- this user's processes of a companion's name, the fixed loopback
// ports, the per-user shared memory objects -- then belongs to this run
// alone: two suites on one machine do not meet, and a count or an end by
// name reaches nothing of the other. Whatever the tests leave running ends
// with the program (process 1 of its namespace).
//
// Used once per test program, from a static initializer (before main, on
// the only thread):
//   [[maybe_unused]] const bool kOwnNamespaces = own_namespaces::enter();
// The process forks; the child is process 1 of the new namespaces and goes
// on to run the tests, the parent waits for it and exits with its status
// (a signal that ends the parent, such as a test time-out, ends the child).
// Without the privilege to make namespaces (not root) nothing changes: the
// tests run as before, beside the machine's names. The X and sound servers
// are reached through their socket files.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <string>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace own_namespaces {

inline bool loopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

inline pid_t& child()
{
    static pid_t pid = -1;
    return pid;
}

// Process 1 of a namespace takes only the signals it handles: whatever asks
// the waiting parent to end ends the tests at once.
inline void endChild(int) { ::kill(child(), SIGKILL); }

// A new empty folder /tmp/<prefix>XXXXXX (mode 0700), "" when it cannot be
// made. Inside the namespaces every run is process 1: a name made of the
// process id would be the same for two suites.
inline std::string freshTempFolder(const std::string& prefix)
{
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// The network namespace the program came from (a descriptor), -1 when it
// runs outside namespaces of its own. A server that chooses a free name
// among the machine's (private_x_server.h) is started there: its own
// loopback would hide the other servers' names from it.
inline int& outsideNetwork()
{
    static int fd = -1;
    return fd;
}

// True inside the namespaces, false when they could not be made.
inline bool enter()
{
    const int outside = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (outside < 0 || ::unshare(CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET) != 0) {
        if (outside >= 0)
            ::close(outside);
        return false;
    }
    outsideNetwork() = outside;
    child() = ::fork();
    if (child() < 0) {
        std::perror("own namespaces: fork");
        ::_exit(1);
    }
    if (child() > 0) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
            ::signal(sig, endChild);
        int status = 0;
        while (::waitpid(child(), &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const char* step = nullptr;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        step = "private mounts";
    else if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        step = "mount /proc";
    else if (::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        step = "mount /dev/shm";
    else if (!loopbackUp())
        step = "loopback up";
    if (step) {
        std::fprintf(stderr, "own namespaces: %s: %s\n", step, std::strerror(errno));
        ::_exit(1);
    }
    return true;
}

}  // namespace own_namespaces
