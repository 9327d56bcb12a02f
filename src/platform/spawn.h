#pragma once
// The one way this system starts processes: an argument vector (no shell), a
// working folder, standard input on /dev/null, standard output on /dev/null
// unless captured, standard error shared with the caller (its log of last
// resort) unless captured, every other inherited descriptor closed, a
// session (and so a process group) of its own.
//
// A child that ends with us gets the kernel's parent-death signal (SIGTERM)
// when this process ends, however it ends. The kernel ties that signal to
// the forking thread, not the process, so every fork happens on one spawner
// thread that lives as long as the process; spawnProcess may be called from
// any thread, also one that ends right after; the child starts in the
// calling thread's network namespace, or in a network of its own. A child is
// never left to start a session bus of its own (session_bus.h): where the
// environment names none it gets sessionBusWithoutAutolaunch().
#include "capture/common/handle.h"

#include <string>
#include <sys/types.h>
#include <vector>

enum class ChildLifetime {
    endsWithUs,    // SIGTERM from the kernel when this process ends
    outlivesUs,    // the desktop's openers, a process manager that restarts us
};

enum class ChildNetwork {
    callers,   // the calling thread's network namespace
    // A new network namespace whose only interface, its own loopback, is
    // down: nothing over IP is reachable, neither this machine's addresses
    // nor any other. Socket files and abstract sockets of its own still
    // work. Made as root with the privilege, else through a new user
    // namespace that maps only our user and group to themselves (ids as
    // before, no privilege). When neither can be made the child is not run.
    isolated,
};

struct SpawnRequest {
    std::string program;              // absolute path, or a name searched in PATH only when searchPath
    std::vector<std::string> arguments;  // without argv[0]
    std::string workingFolder;        // empty: the caller's
    bool searchPath = false;
    int stdoutFd = -1;                // -1: /dev/null
    int stderrFd = -1;                // -1: the caller's standard error
    // "NAME=value" entries set in the child on top of the caller's
    // environment (an entry replaces the caller's variable of that name).
    std::vector<std::string> environment;
    ChildLifetime lifetime = ChildLifetime::endsWithUs;
    ChildNetwork network = ChildNetwork::callers;
};

// A started child: its handle is signalled when it has ended (and is reaped).
class ProcessHandle : public Waitable {
public:
    virtual pid_t pid() const = 0;
    // Exit code once ended, -1 before or when killed by a signal.
    virtual int exitCode() const = 0;
    // Sends a signal unless the child has been reaped already.
    virtual bool signal(int sig) = 0;
    // Sends a signal to the child's process group (the child and whatever it
    // started that stayed in its group) unless the child has been reaped:
    // after that the group's number may name someone else's.
    virtual bool signalGroup(int sig) = 0;
};

// Null when the program could not be executed (missing file, not
// executable, or an isolated network that could not be made).
std::unique_ptr<ProcessHandle> spawnProcess(const SpawnRequest& request);

// Whether ChildNetwork::isolated can be had here: asks the kernel once, in a
// child that makes the namespaces and ends (a few milliseconds), then keeps
// the answer. Any thread.
bool childNetworkIsolationWorks();
