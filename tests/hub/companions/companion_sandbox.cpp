/*
 * Builds a throw-away tree under /tmp, runs the programs copied into it as uid 65534, and finds or
 * ends what they leave running. prepare() has to succeed before run(), because the program, home
 * and environment paths all derive from the root it sets. run() keeps no handle to background
 * processes; leftovers() recognises them later by their uid and by the root path in their command
 * line. The destructor kills that set before it removes the tree. portFreeWithin() stands apart
 * and probes a port by binding it.
 */
#include "companion_sandbox.h"

#include "netns.h"
#include "platform/spawn.h"
#include "../../wait_until.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A /proc file of a process that may end while it is read: what could be
// read ("" once the process is gone). The stream library throws there.
std::string readAllOf(const fs::path& path)
{
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buffer[4096];
    ssize_t n;
    // Read until nothing comes: /proc files report a size of 0, so the length cannot be asked for
    // beforehand.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    ::close(fd);
    return out;
}

}  // namespace

CompanionSandbox::~CompanionSandbox()
{
    for (pid_t pid : leftovers())
        ::kill(pid, SIGKILL);
    if (!root_.empty()) {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
}

bool CompanionSandbox::prepare(const std::string& builtProgramDir, const std::string& profile, std::string& why)
{
    if (geteuid() != 0) {
        why = "needs root to act as another user";
        return false;
    }
    // A writable array, as mkdtemp() replaces the X's in place.
    char pattern[] = "/tmp/qv-companions.XXXXXX";
    if (!mkdtemp(pattern)) {
        why = "mkdtemp failed";
        return false;
    }
    // mkdtemp() gives mode 0700 to root; 0755 lets the sandbox user pass through to the programs
    // and the home.
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    std::error_code ec;
    const fs::path built(builtProgramDir);
    for (const char* program : {"Orvento", "httpd/nginx", "ftpd/Fernquill"}) {
        fs::create_directories((programDir() / program).parent_path(), ec);
        fs::copy_file(built / program, programDir() / program, ec);
        if (ec) {
            why = std::string("cannot copy ") + program + ": " + ec.message();
            return false;
        }
    }
    for (const fs::path& folder : {documents(), config() / "Vantrel", runtime()})
        fs::create_directories(folder, ec);
    ::chmod(runtime().c_str(), 0700);
    // The temporary stream closes at the end of this statement, so the profile is on disk before
    // its mode changes.
    std::ofstream(config() / "Vantrel/Quorvane3.conf") << profile;
    ::chmod((config() / "Vantrel/Quorvane3.conf").c_str(), 0600);
    // Last, because all that was made above belongs to root. The program folder is not handed
    // over.
    handOver(home());
    return true;
}

void CompanionSandbox::handOver(const fs::path& path) const
{
    ::lchown(path.c_str(), kSandboxUid, kSandboxUid);
    std::error_code ec;
    // symlink_status() and lchown() act on a link itself, and the iterator does not enter linked
    // folders, so a link to /etc/passwd changes owner but /etc/passwd does not.
    if (fs::is_directory(fs::symlink_status(path, ec)))
        for (const auto& entry : fs::recursive_directory_iterator(path, ec))
            ::lchown(entry.path().c_str(), kSandboxUid, kSandboxUid);
}

int CompanionSandbox::run(int ns, const std::string& program, const std::vector<std::string>& arguments) const
{
    SpawnRequest request;
    request.program = "/usr/bin/setpriv";
    // setpriv and env each replace themselves by the next program, so the exit code is the
    // program's own. "env -i" drops root's variables. The program's absolute path lies below
    // root_, which is what leftovers() searches for.
    request.arguments = {"--reuid=" + std::to_string(kSandboxUid), "--regid=" + std::to_string(kSandboxUid),
                         "--clear-groups", "/usr/bin/env", "-i",
                         "HOME=" + home().string(), "XDG_CONFIG_HOME=" + config().string(),
                         "XDG_RUNTIME_DIR=" + runtime().string(), "PATH=/usr/bin:/bin",
                         (programDir() / program).string()};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.workingFolder = (programDir() / program).parent_path().string();
    std::unique_ptr<ProcessHandle> process;
    {
        // A child inherits the namespace of the thread that spawns it, so it is entered for the
        // spawn alone.
        NetNamespaces::Enter inside(ns);
        process = spawnProcess(request);
    }
    if (!process)
        return -1;
    if (!process->waitFor(20000)) {
        process->signal(SIGKILL);
        process->waitFor(kInfiniteWait);
        return -1;
    }
    return process->exitCode();
}

std::vector<pid_t> CompanionSandbox::leftovers() const
{
    // The user's live processes that mention our folder, then their children
    // (nginx's workers are named only "nginx: worker process").
    struct Seen {
        pid_t pid;
        pid_t parent;
        bool mentionsUs;
    };
    std::vector<Seen> seen;
    DIR* proc = opendir("/proc");
    if (!proc)
        return {};
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const fs::path base = fs::path("/proc") / entry->d_name;
        struct stat st {};
        if (::stat(base.c_str(), &st) != 0 || st.st_uid != kSandboxUid)
            continue;
        const std::string stat = readAllOf(base / "stat");
        // The name in parentheses may itself hold spaces or ')', hence the last ')'. In "41
        // (nginx) S 7" it is at 9, the state at 11 and the parent's pid at 13. A zombie (Z) has
        // already ended and is skipped.
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
            continue;
        const pid_t parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
        const bool mentionsUs = readAllOf(base / "cmdline").find(root_.string()) != std::string::npos;
        seen.push_back({static_cast<pid_t>(pid), parent, mentionsUs});
    }
    closedir(proc);
    std::vector<pid_t> out;
    for (const auto& s : seen)
        if (s.mentionsUs)
            out.push_back(s.pid);
    // A second pass, as /proc may list a child before its parent.
    for (const auto& s : seen)
        if (!s.mentionsUs && std::find(out.begin(), out.end(), s.parent) != out.end())
            out.push_back(s.pid);
    return out;
}

bool portFreeWithin(int ns, int port, int timeoutMs)
{
    NetNamespaces::Enter inside(ns);
    return waitUntil([port] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Closed connections in TIME_WAIT do not count, a listener does.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // sin_addr stays zero (INADDR_ANY), so a listener on a single address of the namespace
        // makes bind() fail too.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return free;
    }, std::chrono::milliseconds(timeoutMs));
}
