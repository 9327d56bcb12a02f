#include "platform/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <string_view>
#include <thread>

namespace {

bool ownedByUs(pid_t pid) {
    struct stat st {};
    const std::string dir = "/proc/" + std::to_string(pid);
    return stat(dir.c_str(), &st) == 0 && st.st_uid == getuid();
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// A zombie or an ended process counts as gone.
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

std::vector<OwnProcess> listOwnProcesses() {
    std::vector<OwnProcess> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || !ownedByUs(pid)) continue;
        char target[4096];
        const std::string base = "/proc/" + std::to_string(pid);
        const ssize_t n = readlink((base + "/exe").c_str(), target, sizeof target - 1);
        // A replaced executable reads "<path> (deleted)"; it is not that file any more.
        std::string exe = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
        std::string name;
        if (!exe.empty()) {
            name = exe.substr(exe.rfind('/') + 1);
            constexpr std::string_view deleted = " (deleted)";
            if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
        } else {
            std::ifstream comm(base + "/comm");
            if (!std::getline(comm, name)) continue;  // gone meanwhile
        }
        out.push_back({static_cast<pid_t>(pid), exe, name});
    }
    closedir(proc);
    std::sort(out.begin(), out.end(), [](const OwnProcess& a, const OwnProcess& b) { return a.pid < b.pid; });
    return out;
}

std::string withoutExeSuffix(const std::string& text) {
    if (text.size() >= 4 && upper(text.substr(text.size() - 4)) == ".EXE") return text.substr(0, text.size() - 4);
    return text;
}

bool isProcessRunning(const std::string& text) {
    const std::string wanted = upper(withoutExeSuffix(text));
    for (const auto& process : listOwnProcesses()) {
        if (upper(process.name).find(wanted) != std::string::npos && alive(process.pid)) return true;
    }
    return false;
}

std::vector<std::string> processArguments(pid_t pid) {
    std::vector<std::string> out;
    // Read with read(2): a process that ends while it is read fails the read
    // with ESRCH, which a stream buffer read through iterators throws.
    std::string all;
    const int fd = open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<size_t>(n));
    close(fd);
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\0', start);
        out.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

bool endProcess(pid_t pid, int graceMs) {
    if (pid <= 0 || !ownedByUs(pid)) return false;
    if (kill(pid, SIGTERM) != 0) return !alive(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!alive(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    for (int i = 0; i < 100 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !alive(pid);
}

bool inOurNetworkNamespace(pid_t pid) {
    char ours[128], theirs[128];
    const ssize_t a = readlink("/proc/self/ns/net", ours, sizeof ours);
    const ssize_t b = readlink(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), theirs, sizeof theirs);
    return a > 0 && a == b && std::string_view(ours, static_cast<size_t>(a)) ==
                                  std::string_view(theirs, static_cast<size_t>(b));
}

bool runsFromFolder(const OwnProcess& process, const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, ec);
    const std::string prefix = (ec ? folder : resolved).string() + "/";
    const auto below = [&prefix](const std::string& path) {
        return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
    };
    if (below(process.exe)) return true;
    const auto arguments = processArguments(process.pid);
    if (arguments.size() < 2 || !below(arguments[1])) return false;
    return std::filesystem::is_regular_file(arguments[1], ec) && access(arguments[1].c_str(), X_OK) == 0;
}

std::vector<OwnProcess> folderProcessesHere(const std::filesystem::path& folder) {
    std::vector<OwnProcess> out;
    for (auto& process : listOwnProcesses()) {
        if (process.pid == getpid() || !alive(process.pid)) continue;
        if (runsFromFolder(process, folder) && inOurNetworkNamespace(process.pid)) out.push_back(std::move(process));
    }
    return out;
}

namespace {

enum class SignalReach { Process, ProcessGroup };

// SIGTERM to each of `pids` that is ours (and to the group it leads, for
// ProcessGroup), SIGKILL to what still runs after `graceMs`; true when none
// is left.
bool endOwned(const std::vector<pid_t>& pids, int graceMs, SignalReach reach) {
    const auto signal = [reach](pid_t pid, int sig) {
        if (reach == SignalReach::ProcessGroup && getpgid(pid) == pid) kill(-pid, sig);
        return kill(pid, sig) == 0;
    };
    std::vector<pid_t> ours;
    for (pid_t pid : pids)
        if (pid > 0 && ownedByUs(pid) && signal(pid, SIGTERM)) ours.push_back(pid);
    const auto anyAlive = [&ours] {
        return std::any_of(ours.begin(), ours.end(), [](pid_t pid) { return alive(pid); });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (anyAlive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (pid_t pid : ours)
        if (alive(pid)) signal(pid, SIGKILL);
    for (int i = 0; i < 100 && anyAlive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !anyAlive();
}

}  // namespace

bool endProcessGroups(const std::vector<pid_t>& pids, int graceMs) {
    return endOwned(pids, graceMs, SignalReach::ProcessGroup);
}

bool endProcesses(const std::vector<pid_t>& pids, int graceMs) {
    return endOwned(pids, graceMs, SignalReach::Process);
}
