/*
 * Cleans up at start-up after an earlier run, in two independent steps: one ends companion
 * processes, the other deletes socket files. Both lean towards keeping things: a process or file
 * is passed over unless the checks show that it belongs to a run that is gone. Processes are first
 * gathered from the program folder and the HTTP server's pid file, then ended together with one
 * grace period.
 */
#include "hub/app/leftovers.h"

#include "hub/companions/companion_files.h"
#include "platform/logger.h"
#include "platform/process_table.h"
#include "platform/runtime_dir.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kGraceMs = 3000;

std::string lower(std::string text)
{
    // std::tolower is undefined for negative char values, hence the unsigned char parameter.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The HTTP server of our runtime folder, when its pid file names a live
// nginx of ours in our namespace.
pid_t leftoverHttpServer()
{
    const fs::path folder = companions::httpRuntimeFolder();
    if (folder.empty())
        return 0;
    std::ifstream in(folder / "nginx.pid");
    long pid = 0;
    // An empty file or one without a number fails the read and counts as no server.
    if (!(in >> pid) || pid <= 0)
        return 0;
    for (const auto& process : listOwnProcesses()) {
        if (process.pid != pid)
            continue;
        // The pid may have been reused since the file was written, so the program path has to
        // match too.
        const bool nginx = process.exe == companions::kNginxProgram;
        return nginx && inOurNetworkNamespace(process.pid) && kill(process.pid, 0) == 0 ? process.pid : 0;
    }
    return 0;
}

// True when a stream socket at `path` accepts connections.
bool someoneListens(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // An equal length is refused as well, since it leaves no room for the terminator.
    if (path.size() >= sizeof address.sun_path)
        return true;  // cannot tell: keep it
    path.copy(address.sun_path, path.size());
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return true;
    const int result = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Saved before close(), which may change errno.
    const int error = errno;
    close(s);
    // Only a refusal or a vanished file shows that nobody listens. Another error, such as EAGAIN
    // from a full queue on this non-blocking socket, counts as a listener and the file is kept.
    return result == 0 || (error != ECONNREFUSED && error != ENOENT);
}

}  // namespace

int endLeftoverCompanions(const std::string& programFolder)
{
    std::vector<pid_t> pids;
    for (const auto& process : folderProcessesHere(programFolder)) {
        const std::string name = lower(process.name);
        if (name == "quorvane3") {
            logout("leftovers: the main program %d of this folder runs here; its companions are left alone",
                   static_cast<int>(process.pid));
            // The loop only gathers pids, so meeting the main program late still spares the
            // companions found before it.
            return 0;
        }
        if (name == "orvento")
            continue;
        logout("leftovers: ending %s %d of an earlier run", process.name.c_str(), static_cast<int>(process.pid));
        pids.push_back(process.pid);
    }
    if (const pid_t http = leftoverHttpServer()) {
        logout("leftovers: ending the HTTP server %d of an earlier run", static_cast<int>(http));
        pids.push_back(http);
    }
    if (!pids.empty() && !endProcessGroups(pids, kGraceMs))
        logout("leftovers: some processes of an earlier run did not end");
    return static_cast<int>(pids.size());
}

int removeStaleChannelSockets()
{
    const fs::path folder = runtimeFolder();
    if (folder.empty())
        return 0;
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        constexpr std::string_view prefix = "Quorvane3-", suffix = ".sock";
        if (!name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        // Quorvane3-4711.sock has 19 characters; less 10 for the prefix and 5 for the suffix, 4711
        // remains. The limit of nine digits below keeps the number within pid_t.
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
            continue;  // a named channel, not a process's
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        // Only ESRCH proves that the process is gone; EPERM means that it exists under another
        // user.
        const bool processGone = kill(pid, 0) != 0 && errno == ESRCH;
        if (!processGone || !entry.is_socket(ec) || someoneListens(entry.path().string()))
            continue;
        if (fs::remove(entry.path(), ec)) {
            logout("leftovers: removed the stale socket %s", name.c_str());
            ++removed;
        }
    }
    return removed;
}
