#pragma once
// Pieces of the screen benchmarks: a private Xvfb of 1920 x 1080 that they
// start themselves, CPU seconds of a process from /proc, and running a tool
// (ffmpeg) to the end with its CPU time and its standard error kept.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

// CPU seconds (user + system) of a running process.
inline double processCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; fields >> field; ++i) {  // field 3 is the state
        if (i == 14)
            user = std::stoull(field);
        if (i == 15) {
            system = std::stoull(field);
            break;
        }
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

inline double selfCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline pid_t spawnTool(const std::vector<std::string>& arguments, const std::string& stderrFile)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.empty() ? "/dev/null" : stderrFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

struct ToolRun {
    bool ok = false;
    double cpuSeconds = 0;
    std::string stderrText;
};

// Runs a program found in PATH to its end.
inline ToolRun runToolMeasured(const std::vector<std::string>& arguments)
{
    ToolRun run;
    char name[] = "/tmp/qv-bench-tool.XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return run;
    close(fd);
    pid_t pid = spawnTool(arguments, name);
    if (pid > 0) {
        int status = 0;
        rusage usage {};
        if (wait4(pid, &status, 0, &usage) == pid) {
            run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        }
    }
    std::ifstream in(name);
    run.stderrText.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(name);
    return run;
}

// The frame count of ffmpeg's last progress line ("frame= 1234 fps=...").
inline long ffmpegFrames(const std::string& stderrText)
{
    size_t at = stderrText.rfind("frame=");
    return at == std::string::npos ? -1 : std::atol(stderrText.c_str() + at + 6);
}

// An Xvfb of 1920 x 1080 x 24 on a free display number (BENCH_X_DISPLAY, a
// number, is tried first); DISPLAY points at it while it lives.
class BenchXServer {
public:
    BenchXServer()
    {
        const char* asked = std::getenv("BENCH_X_DISPLAY");
        const int first = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 150;
        for (int n = first; n < first + 50 && display_.empty(); ++n) {
            std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0)
                continue;
            display_ = ":" + std::to_string(n);
            pid_ = spawnTool({"Xvfb", display_, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-ac"}, "");
            for (int i = 0; i < 100 && pid_ > 0 && access(socket.c_str(), F_OK) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (pid_ <= 0 || access(socket.c_str(), F_OK) != 0) {
                stop();
                display_.clear();
            }
        }
        if (!display_.empty())
            setenv("DISPLAY", display_.c_str(), 1);
    }
    ~BenchXServer() { stop(); }

    bool ok() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& display() const { return display_; }

private:
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    std::string display_;
    pid_t pid_ = -1;
};
