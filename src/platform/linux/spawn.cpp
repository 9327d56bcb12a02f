#include "platform/spawn.h"

#include "platform/descriptor_limit.h"
#include "platform/session_bus.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

class LinuxProcess : public ProcessHandle {
public:
    explicit LinuxProcess(pid_t pid) : pid_(pid), pidfd_(openPidFd(pid)) {}

    ~LinuxProcess() override
    {
        if (pidfd_ >= 0)
            close(pidfd_);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!reaped_) {
            // Nobody waits any more: reap the child when it ends so that it
            // does not stay a zombie.
            pid_t pid = pid_;
            std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
        }
    }

    pid_t pid() const override { return pid_; }
    int exitCode() const override { return exitCode_.load(); }

    bool signal(int sig) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reaped_)
            return false;
        return kill(pid_, sig) == 0;
    }

    bool signalGroup(int sig) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reaped_)
            return false;
        return kill(-pid_, sig) == 0;
    }

    bool waitFor(uint32_t timeoutMs) override
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (tryReap())
                return true;
            int sliceMs = 10;
            if (timeoutMs != kInfiniteWait) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
                if (left <= 0)
                    return false;
                sliceMs = static_cast<int>(std::min<long long>(left, 1000));
            } else {
                sliceMs = 1000;
            }
            if (pidfd_ >= 0) {
                pollfd p{pidfd_, POLLIN, 0};
                poll(&p, 1, sliceMs);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(sliceMs, 10)));
            }
        }
    }

private:
    bool tryReap()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reaped_)
            return true;
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            reaped_ = true;
            if (r == pid_ && WIFEXITED(status))
                exitCode_ = WEXITSTATUS(status);
            return true;
        }
        return false;
    }

    pid_t pid_;
    int pidfd_;
    std::mutex mutex_;
    bool reaped_ = false;
    std::atomic<int> exitCode_{-1};
};

// The caller's environment with `extra` ("NAME=value") set on top, and a
// session bus address when neither names one (session_bus.h: a program
// that did not settle its own bus still starts no child that autolaunches
// one); built before fork, since setenv is not allowed in the child.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra)
{
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> out;
    bool sessionBus = false;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const std::string name = nameOf(entry);
        const bool replaced = std::any_of(extra.begin(), extra.end(),
                                          [&](const std::string& x) { return nameOf(x) == name; });
        // An empty address reads as none: the child gets one below.
        const bool emptyBus = name == kSessionBusVariable && entry.size() == name.size() + 1;
        if (!replaced && !emptyBus)
            out.push_back(entry);
        sessionBus = sessionBus || (name == kSessionBusVariable && !emptyBus);
    }
    for (const std::string& x : extra)
        sessionBus = sessionBus || nameOf(x) == kSessionBusVariable;
    out.insert(out.end(), extra.begin(), extra.end());
    if (!sessionBus)
        out.push_back(std::string(kSessionBusVariable) + "=" + sessionBusWithoutAutolaunch());
    return out;
}

// The one thread that forks, for the process's whole life: the kernel sends
// a child's parent-death signal when the thread that forked it ends, so no
// short-lived caller thread may be that thread. Leaked on purpose: it must
// outlive every static destructor that might still start a process.
class Spawner {
public:
    static Spawner& instance()
    {
        static Spawner* spawner = new Spawner;
        return *spawner;
    }

    // Runs `fork` on the spawner thread, inside the calling thread's network
    // namespace (a thread may have entered another one), and returns its
    // result: -1 when that namespace cannot be entered.
    pid_t run(const std::function<pid_t()>& fork)
    {
        Job job{&fork};
        job.netns = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            jobs_.push_back(&job);
            wake_.notify_all();
            done_.wait(lock, [&job] { return job.finished; });
        }
        if (job.netns >= 0)
            close(job.netns);
        return job.pid;
    }

private:
    struct Job {
        const std::function<pid_t()>* fork;
        int netns = -1;  // the caller's network namespace
        pid_t pid = -1;
        bool finished = false;
    };

    Spawner()
    {
        std::thread([this] { loop(); }).detach();
    }

    void loop()
    {
        // Signals are the other threads' business (a child starts with an
        // empty mask anyway); faults of this thread still reach the crash
        // handler.
        sigset_t all;
        sigfillset(&all);
        for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
            sigdelset(&all, fault);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !jobs_.empty(); });
            Job* job = jobs_.front();
            jobs_.pop_front();
            job->pid = enterNamespaceOf(*job) ? (*job->fork)() : -1;
            job->finished = true;
            done_.notify_all();
        }
    }

    static bool enterNamespaceOf(const Job& job)
    {
        if (job.netns < 0)
            return true;  // no /proc: the one namespace there is
        struct stat theirs {}, ours {};
        if (fstat(job.netns, &theirs) != 0 || stat("/proc/thread-self/ns/net", &ours) != 0)
            return false;
        if (theirs.st_ino == ours.st_ino && theirs.st_dev == ours.st_dev)
            return true;
        return setns(job.netns, CLONE_NEWNET) == 0;
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Job*> jobs_;
};

// What the child needs, prepared before fork: after it only
// async-signal-safe calls are allowed.
struct ChildSetup {
    std::vector<char*> argv;
    std::vector<char*> envp;
    const char* folder = nullptr;
    bool searchPath = false;
    bool endsWithUs = true;
    pid_t parent = 0;
    int stdoutFd = -1;
    int stderrFd = -1;
    int devNull = -1;
    bool stderrOpen = false;
    int errorPipe = -1;  // write end, close-on-exec: carries errno when exec fails
    bool isolateNetwork = false;
    std::string uidMap, gidMap;  // "<id> <id> 1": our ids, the same inside a user namespace
};

// Writes `text` into a /proc file; async-signal-safe.
bool writeProcFile(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// ChildNetwork::isolated, in the forked child; 0 or an errno. Privileged
// (root) a network namespace alone will do; otherwise a user namespace comes
// with it, in which our user and group stay what they were (so that files,
// the UNO pipe's name and the process table see the same ids). setgroups is
// denied there, as the kernel asks before an unprivileged group map.
int isolateChildNetwork(const ChildSetup& c)
{
    if (unshare(CLONE_NEWNET) == 0)
        return 0;
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return errno;
    if (!writeProcFile("/proc/self/setgroups", "deny") || !writeProcFile("/proc/self/uid_map", c.uidMap) ||
        !writeProcFile("/proc/self/gid_map", c.gidMap))
        return errno ? errno : EPERM;
    return 0;
}

void prepareIsolation(ChildSetup& setup)
{
    setup.isolateNetwork = true;
    setup.uidMap = std::to_string(getuid()) + " " + std::to_string(getuid()) + " 1";
    setup.gidMap = std::to_string(getgid()) + " " + std::to_string(getgid()) + " 1";
}

[[noreturn]] void runChild(const ChildSetup& c)
{
    setsid();
    // Before the parent-death signal: making a user namespace changes the
    // credentials, which must not clear it.
    if (c.isolateNetwork) {
        const int err = isolateChildNetwork(c);
        if (err != 0) {
            ssize_t ignored = write(c.errorPipe, &err, sizeof err);
            (void)ignored;
            _exit(127);
        }
    }
    // Set first; when the parent ended before it was set, nobody would send it.
    if (c.endsWithUs && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != c.parent))
        _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (c.devNull >= 0) {
        dup2(c.devNull, 0);
        dup2(c.stdoutFd >= 0 ? c.stdoutFd : c.devNull, 1);
        // Standard error stays the caller's, so that a child's error
        // reports (its own or a sanitizer's) are not lost; without one it
        // is /dev/null too.
        if (c.stderrFd < 0 && !c.stderrOpen)
            dup2(c.devNull, 2);
    }
    if (c.stderrFd >= 0)
        dup2(c.stderrFd, 2);
    else if (c.stderrOpen)
        fcntl(2, F_SETFD, 0);
    // The descriptor limit this program started with (descriptor_limit.h).
    restoreInheritedDescriptorLimit();
    // Close every inherited descriptor but the error pipe (close-on-exec).
    const int keep = c.errorPipe;
    if (keep > 3)
        close_range(3, static_cast<unsigned>(keep - 1), 0);
    close_range(static_cast<unsigned>(keep + 1), ~0u, 0);
    int err = 0;
    if (c.folder && chdir(c.folder) != 0) {
        err = errno;
    } else {
        if (c.searchPath)
            execvpe(c.argv[0], c.argv.data(), c.envp.data());
        else
            execve(c.argv[0], c.argv.data(), c.envp.data());
        err = errno;
    }
    ssize_t ignored = write(keep, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

}  // namespace

std::unique_ptr<ProcessHandle> spawnProcess(const SpawnRequest& request)
{
    if (request.program.empty())
        return nullptr;
    std::vector<std::string> args;
    args.push_back(request.program);
    args.insert(args.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> environment = childEnvironment(request.environment);
    ChildSetup setup;
    for (auto& a : args)
        setup.argv.push_back(a.data());
    setup.argv.push_back(nullptr);
    for (auto& e : environment)
        setup.envp.push_back(e.data());
    setup.envp.push_back(nullptr);
    setup.folder = request.workingFolder.empty() ? nullptr : request.workingFolder.c_str();
    setup.searchPath = request.searchPath;
    setup.endsWithUs = request.lifetime == ChildLifetime::endsWithUs;
    setup.parent = getpid();
    setup.stdoutFd = request.stdoutFd;
    setup.stderrFd = request.stderrFd;
    if (request.network == ChildNetwork::isolated)
        prepareIsolation(setup);

    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        return nullptr;
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    setup.devNull = devNull;
    setup.errorPipe = errorPipe[1];
    // Asked after /dev/null is open: a caller without standard error may
    // have been given /dev/null as number 2 just now.
    setup.stderrOpen = fcntl(2, F_GETFD) >= 0;

    const pid_t pid = Spawner::instance().run([&setup]() -> pid_t {
        const pid_t child = fork();
        if (child == 0)
            runChild(setup);
        return child;
    });
    if (pid < 0) {
        close(errorPipe[0]);
        close(errorPipe[1]);
        if (devNull >= 0)
            close(devNull);
        return nullptr;
    }
    close(errorPipe[1]);
    if (devNull >= 0)
        close(devNull);
    int childError = 0;
    ssize_t n;
    do {
        n = read(errorPipe[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    close(errorPipe[0]);
    auto process = std::make_unique<LinuxProcess>(pid);
    if (n > 0) {
        process->waitFor(kInfiniteWait);  // reap the failed child
        return nullptr;
    }
    return process;
}

bool childNetworkIsolationWorks()
{
    static const bool works = [] {
        ChildSetup setup;
        prepareIsolation(setup);
        const pid_t pid = Spawner::instance().run([&setup]() -> pid_t {
            const pid_t child = fork();
            if (child == 0)
                _exit(isolateChildNetwork(setup) == 0 ? 0 : 1);
            return child;
        });
        if (pid < 0)
            return false;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return works;
}
