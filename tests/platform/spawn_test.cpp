// The spawn helper's lifetime rules and environment, and the bounded
// desktop openers.
#include "platform/descriptor_limit.h"
#include "platform/desktop_opener.h"
#include "platform/session_bus.h"
#include "../wait_until.h"
#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string netnsOfThisThread()
{
    std::error_code ec;
    return fs::read_symlink("/proc/thread-self/ns/net", ec).string();
}

// What `request`'s child writes to its standard output, last newlines cut.
std::string childOutput(SpawnRequest request)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return {};
    request.stdoutFd = out[1];
    auto child = spawnProcess(request);
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    if (child)
        child->waitFor(5000);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The output of `readlink /proc/self/ns/net` run through the spawn helper.
std::string childNetns()
{
    SpawnRequest request;
    request.program = "/usr/bin/readlink";
    request.arguments = {"/proc/self/ns/net"};
    return childOutput(request);
}

// Whether this process is chrooted (in pid 1's mount namespace, its root is
// not pid 1's, the namespace's: another folder, or the same one mounted
// again) and the kernel therefore refuses it a user namespace (EPERM), as it
// does to every chrooted process, root's included. The refusal is asked in
// a forked child, which is single-threaded as unshare wants and whose
// namespaces go with it. False when pid 1 lives in another mount namespace
// or has this root. Some kernels refuse a chrooted process the look at pid
// 1's namespace and root (EACCES, root's too): the refusal then decides.
bool chrootedWithoutUserNamespaces()
{
    std::error_code error;
    const fs::path ourNamespace = fs::read_symlink("/proc/self/ns/mnt", error);
    if (error)
        return false;
    const fs::path firstNamespace = fs::read_symlink("/proc/1/ns/mnt", error);
    if (!error) {
        if (firstNamespace != ourNamespace)
            return false;
        struct statx ours {}, first {};
        if (statx(AT_FDCWD, "/", 0, STATX_INO | STATX_MNT_ID, &ours) != 0 ||
            statx(AT_FDCWD, "/proc/1/root/", 0, STATX_INO | STATX_MNT_ID, &first) != 0)
            return false;
        const bool sameFolder = ours.stx_dev_major == first.stx_dev_major &&
                                ours.stx_dev_minor == first.stx_dev_minor && ours.stx_ino == first.stx_ino;
        const bool mountIds = (ours.stx_mask & first.stx_mask & STATX_MNT_ID) != 0;
        if (sameFolder && (!mountIds || ours.stx_mnt_id == first.stx_mnt_id))
            return false;
    } else if (error != std::errc::permission_denied) {
        return false;
    }
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
        _exit(unshare(CLONE_NEWUSER) == 0 ? 0 : errno == EPERM ? 1 : 2);
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

}  // namespace

// The kernel's parent-death signal follows the forking thread: a child
// spawned from a thread that ends at once must live on.
TEST(Spawn, aChildOfAThreadThatEndsLivesOn)
{
    std::unique_ptr<ProcessHandle> child;
    std::thread([&child] {
        SpawnRequest request;
        request.program = "/bin/sleep";
        request.arguments = {"30"};
        child = spawnProcess(request);
    }).join();
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->waitFor(500)) << "ended with the thread that asked for it";
    EXPECT_TRUE(child->signalGroup(SIGTERM));
    EXPECT_TRUE(child->waitFor(5000));
    EXPECT_FALSE(child->signalGroup(SIGTERM)) << "a reaped child's group number may be someone else's";
}

TEST(Spawn, theChildStartsInTheCallersNetworkNamespace)
{
    const std::string outside = childNetns();
    EXPECT_EQ(outside, netnsOfThisThread());
    std::string inside, threadNs;
    bool entered = false;
    std::thread([&] {
        if (unshare(CLONE_NEWNET) != 0)
            return;  // not allowed here
        entered = true;
        threadNs = netnsOfThisThread();
        inside = childNetns();
    }).join();
    if (!entered)
        GTEST_SKIP() << "no new network namespace for a thread (needs root)";
    EXPECT_NE(threadNs, outside);
    EXPECT_EQ(inside, threadNs);
    EXPECT_EQ(childNetns(), outside) << "the next spawn stayed in the other namespace";
}

// An isolated child reaches nothing over IP, not even this machine's
// loopback, and keeps our user and group. As root the same is asked again of
// the test program run as an ordinary user (a user namespace then comes with
// the network one).
TEST(Spawn, anIsolatedChildReachesNoAddressAndKeepsItsIds)
{
    ASSERT_TRUE(childNetworkIsolationWorks()) << "no network namespace can be made here";
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in where {};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&where), size), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&where), &size), 0);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    SpawnRequest request;
    request.program = "/bin/bash";
    request.arguments = {"-c", "readlink /proc/self/ns/net; id -u; id -g; (exec 3<>/dev/tcp/127.0.0.1/" +
                                   std::to_string(ntohs(where.sin_port)) + ") 2>/dev/null && echo reached || echo refused"};
    request.stdoutFd = out[1];
    request.network = ChildNetwork::isolated;
    auto child = spawnProcess(request);
    close(out[1]);
    ASSERT_TRUE(child);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    ASSERT_TRUE(child->waitFor(10000));
    EXPECT_EQ(child->exitCode(), 0);
    const std::string expected = std::to_string(getuid()) + "\n" + std::to_string(getgid()) + "\nrefused\n";
    ASSERT_GT(text.size(), expected.size()) << text;
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected) << text;
    EXPECT_NE(text.substr(0, text.find('\n')), netnsOfThisThread());
    EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "the loopback listener was reached";
    close(listener);

    if (getuid() != 0 || std::getenv("QV_SPAWN_AS_USER"))
        return;
    // An ordinary user's isolated child needs a user namespace, which no
    // chrooted process gets (the program then says on its log that the
    // office runs in this machine's network).
    if (chrootedWithoutUserNamespaces())
        GTEST_SKIP() << "chrooted: the kernel refuses a user namespace here, so an ordinary user's child cannot be "
                        "isolated (root's was)";
    // A copy of this program in a folder the ordinary user can reach (the
    // build may lie in root's home); sanitizer reports go to its standard
    // error (their report folder is root's), no preloaded library.
    const fs::path folder = fs::temp_directory_path() / ("spawn-as-user-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const fs::path copy = folder / "platform_test";
    fs::copy_file("/proc/self/exe", copy);
    SpawnRequest asUser;
    asUser.program = "/usr/bin/setpriv";
    asUser.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", copy.string(),
                        "--gtest_filter=Spawn.anIsolatedChildReachesNoAddressAndKeepsItsIds"};
    asUser.environment = {"QV_SPAWN_AS_USER=1", "LD_PRELOAD="};
    asUser.workingFolder = folder.string();  // the tests' own folder may be out of that user's reach
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* options = std::getenv(name);
        asUser.environment.push_back(std::string(name) + "=" + (options ? std::string(options) + ":" : "") +
                                     "log_path=stderr");
    }
    auto run = spawnProcess(asUser);
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->waitFor(30000));
    EXPECT_EQ(run->exitCode(), 0) << "as an ordinary user";
    fs::remove_all(folder);
}

// The session bus address a child sees, and the one a program settles on
// for itself: the caller's or the one asked for when there is one; the
// user's bus socket, or an address no D-Bus library connects to, when there
// is none, so that nothing starts a bus that would outlive us.
TEST(Spawn, aChildWithoutASessionBusIsNotLeftToStartOne)
{
    char pattern[] = "/tmp/qv-spawn-bus.XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const fs::path runtime = pattern;
    const auto seen = [](std::vector<std::string> environment) {
        SpawnRequest request;
        request.program = "/usr/bin/printenv";
        request.arguments = {"DBUS_SESSION_BUS_ADDRESS"};
        request.environment = std::move(environment);
        return childOutput(request);
    };
    const auto settled = [] {
        settleSessionBus();
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        std::string out = address ? address : "(unset)";
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        return out;
    };
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(seen({}), "disabled:");
    EXPECT_EQ(settled(), "disabled:");
    setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
    EXPECT_EQ(seen({}), "disabled:") << "an empty address is none";
    setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
    EXPECT_EQ(settled(), "disabled:") << "an empty address is none";
    EXPECT_EQ(seen({"DBUS_SESSION_BUS_ADDRESS=unix:path=/asked"}), "unix:path=/asked");

    // The user's bus listens in the runtime folder.
    const fs::path bus = runtime / "bus";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, bus.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(seen({}), "unix:path=" + bus.string());
    EXPECT_EQ(settled(), "unix:path=" + bus.string());

    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/the-desktops", 1);
    EXPECT_EQ(seen({}), "unix:path=/the-desktops");
    EXPECT_EQ(settled(), "unix:path=/the-desktops");
    close(listener);
    fs::remove_all(runtime);
}

// The program raises its descriptor limit for serving; its children start
// with the one it inherited.
TEST(Spawn, aChildGetsTheDescriptorLimitThisProgramStartedWith)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_GT(saved.rlim_max, rlim_t(256)) << "the hard limit leaves nothing to raise";
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    ASSERT_TRUE(raiseDescriptorLimit());
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, std::min<rlim_t>(saved.rlim_max, kServingDescriptors));
    SpawnRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", "ulimit -n"};
    EXPECT_EQ(childOutput(request), "256");
    // The rest of this program as it was: its own limit, and children that get it.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(raiseDescriptorLimit());
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(childOutput(request), saved.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(saved.rlim_cur));
}

// A fake xdg-open that records its argument and waits for a release file.
TEST(DesktopOpener, boundsTheOpenersRunningAtOnceQueuesTheNextAndDropsBeyond)
{
    char pattern[] = "/tmp/qv-opener.XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const fs::path root = pattern;
    const fs::path release = root / "release";
    {
        std::ofstream script(root / "xdg-open");
        script << "#!/bin/sh\necho \"$1\" >> '" << (root / "opened").string() << "'\n"
               << "while [ ! -e '" << release.string() << "' ]; do sleep 0.02; done\n";
    }
    fs::permissions(root / "xdg-open", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (root.string() + ":" + oldPath).c_str(), 1);

    const size_t total = kMaxRunningOpeners + kMaxWaitingOpeners + 3;
    size_t started = 0, queued = 0, dropped = 0;
    for (size_t i = 0; i < total; ++i) {
        switch (openOnDesktop("/tmp/file" + std::to_string(i) + ".txt")) {
        case OpenerStart::started: ++started; break;
        case OpenerStart::queued: ++queued; break;
        case OpenerStart::dropped: ++dropped; break;
        case OpenerStart::failed: break;
        }
    }
    EXPECT_EQ(started, kMaxRunningOpeners);
    EXPECT_EQ(queued, kMaxWaitingOpeners);
    EXPECT_EQ(dropped, 3u);
    EXPECT_EQ(runningOpeners(), kMaxRunningOpeners);

    const auto openedCount = [&] {
        std::ifstream in(root / "opened");
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    };
    EXPECT_TRUE(waitUntil([&] { return openedCount() == kMaxRunningOpeners; }, 5000ms));
    std::ofstream(release).put('x');
    EXPECT_TRUE(waitUntil([&] { return runningOpeners() == 0 && waitingOpeners() == 0; }, 20000ms));
    EXPECT_EQ(openedCount(), kMaxRunningOpeners + kMaxWaitingOpeners);
    setenv("PATH", oldPath.c_str(), 1);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
