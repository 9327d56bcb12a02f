/*
 * Makes network namespaces and moves threads into them through descriptors of
 * /proc/thread-self/ns/net. The descriptors that create() stores keep the namespaces alive and are
 * what the other methods enter, so create() must succeed before a pair is added.
 */
#include "netns.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int openCurrent() { return open("/proc/thread-self/ns/net", O_RDONLY); }

// unshare moves the calling thread into the new namespace, so the descriptor is opened there,
// before setns brings the thread back to `original`.
int makeNamespace(int original)
{
    if (unshare(CLONE_NEWNET) != 0)
        return -1;
    int fd = openCurrent();
    setns(original, CLONE_NEWNET);
    return fd;
}

}  // namespace

unsigned ipv4(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

NetNamespaces::~NetNamespaces()
{
    for (int fd : {server_, client_, original_})
        if (fd >= 0)
            close(fd);
}

bool NetNamespaces::create(std::string& why)
{
    if (geteuid() != 0) {
        why = "needs root for network namespaces";
        return false;
    }
    original_ = openCurrent();
    server_ = original_ >= 0 ? makeNamespace(original_) : -1;
    client_ = server_ >= 0 ? makeNamespace(original_) : -1;
    if (client_ < 0) {
        why = "unshare(CLONE_NEWNET) failed";
        return false;
    }
    if (!run(server_, "ip link set lo up") || !run(client_, "ip link set lo up")) {
        why = "ip link failed";
        return false;
    }
    return true;
}

bool NetNamespaces::run(int ns, const std::string& command)
{
    // The shell that std::system starts inherits the namespace of the calling thread.
    Enter inside(ns);
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool NetNamespaces::addPair(int n)
{
    const std::string v = "v" + std::to_string(n);
    const std::string net = "198.18." + std::to_string(n);
    // ip runs in a process of its own, so it needs a path to this process's descriptor of the
    // client namespace; /proc/self would be ip itself.
    const std::string peerNs = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(client_);
    return run(server_, "ip link add " + v + " type veth peer name " + v + "p netns " + peerNs) &&
           run(server_, "ip addr add " + net + ".1/24 brd + dev " + v) &&
           run(client_, "ip addr add " + net + ".2/24 brd + dev " + v + "p") &&
           run(client_, "ip link set " + v + "p up") && run(server_, "ip link set " + v + " up");
}

bool NetNamespaces::setPeerDown(int n)
{
    return run(client_, "ip link set v" + std::to_string(n) + "p down");
}

NetNamespaces::Enter::Enter(int ns) : original_(openCurrent()) { setns(ns, CLONE_NEWNET); }

NetNamespaces::Enter::~Enter()
{
    setns(original_, CLONE_NEWNET);
    close(original_);
}
