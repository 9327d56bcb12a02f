#pragma once
// Starts the built capture program as a child with the test X server as its
// display, and ends it by signal. Test thread only.
#include "../../wait_until.h"

#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class CaptureProgram {
public:
    CaptureProgram()
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string path = std::string(QV_PROGRAM_DIR) + "/VRIXWin10Impl";
            ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~CaptureProgram()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    CaptureProgram(const CaptureProgram&) = delete;
    CaptureProgram& operator=(const CaptureProgram&) = delete;

    void signal(int number) { ::kill(pid_, number); }
    // The exit status (as waitpid gives it) once the program ended within
    // the time; -1 while it still runs.
    int waitExit(std::chrono::milliseconds timeout)
    {
        int status = 0;
        exited_ = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
        return exited_ ? status : -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};
