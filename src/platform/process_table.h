#pragma once
// The processes of the calling user, read from /proc. Other users' processes
// are never listed, so nothing here can signal them.
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

struct OwnProcess {
    pid_t pid = 0;
    std::string exe;   // absolute path of the executable ("" when unreadable)
    std::string name;  // the executable's file name, else the kernel's short name (comm)
};

// Every process of our uid, in pid order (zombies included).
std::vector<OwnProcess> listOwnProcesses();

// `text` without a trailing ".exe" (any case): the names other systems give
// programs that are plain file names here.
std::string withoutExeSuffix(const std::string& text);

// True when a live process of ours runs whose upper-cased name (see
// OwnProcess::name) contains the upper-cased `text` less ".exe".
bool isProcessRunning(const std::string& text);

// The argument vector of a process of ours (empty when unreadable).
std::vector<std::string> processArguments(pid_t pid);

// SIGTERM, then SIGKILL when it still runs after `graceMs`. True when the
// process is gone afterwards. Only for processes of our uid.
bool endProcess(pid_t pid, int graceMs);
// The same for several processes at once (one grace period for all). True
// when every one is gone afterwards.
bool endProcesses(const std::vector<pid_t>& pids, int graceMs);

// True when `pid` shares our network namespace. The hub's fixed ports are
// per network namespace, so one hub runs in each: a process of another
// namespace belongs to another hub, even of the same user and folder.
bool inOurNetworkNamespace(pid_t pid);

// True when the executable of `process` lies below `folder` (absolute,
// resolved), or, for a script, when its first argument names an executable
// file there.
bool runsFromFolder(const OwnProcess& process, const std::filesystem::path& folder);

// The live processes of our uid in our network namespace that run from
// `folder` (see runsFromFolder), ourselves left out: the only ones that a
// name-based end or an end of leftovers may touch.
std::vector<OwnProcess> folderProcessesHere(const std::filesystem::path& folder);

// Like endProcesses, but a process that leads a process group has its whole
// group signalled (what it started and kept in its group goes with it).
bool endProcessGroups(const std::vector<pid_t>& pids, int graceMs);
