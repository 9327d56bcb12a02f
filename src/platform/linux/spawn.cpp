#include "platform/spawn.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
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

// The caller's environment with `extra` ("NAME=value") set on top; built
// before fork, since setenv is not allowed in the child.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra)
{
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const std::string name = nameOf(entry);
        const bool replaced = std::any_of(extra.begin(), extra.end(),
                                          [&](const std::string& x) { return nameOf(x) == name; });
        if (!replaced)
            out.push_back(entry);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

}  // namespace

std::unique_ptr<ProcessHandle> spawnProcess(const SpawnRequest& request)
{
    if (request.program.empty())
        return nullptr;
    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> args;
    args.push_back(request.program);
    args.insert(args.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* folder = request.workingFolder.empty() ? nullptr : request.workingFolder.c_str();
    std::vector<std::string> environment = childEnvironment(request.environment);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        return nullptr;
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Asked after /dev/null is open: a caller without standard error may
    // have been given /dev/null as number 2 just now.
    const bool stderrOpen = fcntl(2, F_GETFD) >= 0;

    pid_t pid = fork();
    if (pid < 0) {
        close(errorPipe[0]);
        close(errorPipe[1]);
        if (devNull >= 0)
            close(devNull);
        return nullptr;
    }
    if (pid == 0) {
        setsid();
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (devNull >= 0) {
            dup2(devNull, 0);
            dup2(request.stdoutFd >= 0 ? request.stdoutFd : devNull, 1);
            // Standard error stays the caller's, so that a child's error
            // reports (its own or a sanitizer's) are not lost; without one it
            // is /dev/null too.
            if (!stderrOpen)
                dup2(devNull, 2);
        }
        if (stderrOpen)
            fcntl(2, F_SETFD, 0);
        // Close every inherited descriptor but the error pipe (close-on-exec).
        int keep = errorPipe[1];
        if (keep > 3)
            close_range(3, static_cast<unsigned>(keep - 1), 0);
        close_range(static_cast<unsigned>(keep + 1), ~0u, 0);
        int err = 0;
        if (folder && chdir(folder) != 0) {
            err = errno;
        } else {
            if (request.searchPath)
                execvpe(argv[0], argv.data(), envp.data());
            else
                execve(argv[0], argv.data(), envp.data());
            err = errno;
        }
        ssize_t ignored = write(keep, &err, sizeof err);
        (void)ignored;
        _exit(127);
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
