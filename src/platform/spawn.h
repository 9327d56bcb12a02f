#pragma once
// The one way this system starts processes: an argument vector (no shell), a
// working folder, standard input on /dev/null, standard output on /dev/null
// unless captured, standard error shared with the caller (its log of last
// resort), every other inherited descriptor closed, a session of its own.
#include "capture/common/handle.h"

#include <string>
#include <sys/types.h>
#include <vector>

struct SpawnRequest {
    std::string program;              // absolute path, or a name searched in PATH only when searchPath
    std::vector<std::string> arguments;  // without argv[0]
    std::string workingFolder;        // empty: the caller's
    bool searchPath = false;
    int stdoutFd = -1;                // -1: /dev/null
    // "NAME=value" entries set in the child on top of the caller's
    // environment (an entry replaces the caller's variable of that name).
    std::vector<std::string> environment;
};

// A started child: its handle is signalled when it has ended (and is reaped).
class ProcessHandle : public Waitable {
public:
    virtual pid_t pid() const = 0;
    // Exit code once ended, -1 before or when killed by a signal.
    virtual int exitCode() const = 0;
    // Sends a signal unless the child has been reaped already.
    virtual bool signal(int sig) = 0;
};

// Null when the program could not be executed (missing file, not executable).
std::unique_ptr<ProcessHandle> spawnProcess(const SpawnRequest& request);
