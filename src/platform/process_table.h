#pragma once
// The processes of the calling user, read from /proc. Other users' processes
// are never listed, so nothing here can signal them.
#include <string>
#include <sys/types.h>
#include <vector>

struct OwnProcess {
    pid_t pid = 0;
    std::string exe;  // absolute path of the executable ("" when unreadable)
};

// Every process of our uid whose executable could be read, in pid order.
std::vector<OwnProcess> listOwnProcesses();

// True when a process of ours runs whose upper-cased executable file name
// contains the upper-cased `text`.
bool isProcessRunning(const std::string& text);

// The argument vector of a process of ours (empty when unreadable).
std::vector<std::string> processArguments(pid_t pid);

// SIGTERM, then SIGKILL when it still runs after `graceMs`. True when the
// process is gone afterwards. Only for processes of our uid.
bool endProcess(pid_t pid, int graceMs);
