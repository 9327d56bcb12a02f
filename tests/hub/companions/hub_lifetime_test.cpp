// The real program with every companion it starts (documents-folder
// servers, capture program, presentation companion with its LibreOffice) in
// a network namespace: however the program ends, nothing it started stays,
// a slide show and a document opened on the desktop included; a new start
// serves with its own programs; a second program of the same user in
// another namespace leaves the first one's programs alone.
#include "hub_process_fixture.h"
#include "test_deck.h"
#include "../../own_namespaces.h"
#include "../../wait_until.h"
#include "../net/ns_fetch.h"
#include "platform/process_table.h"

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>

// Last: Xlib's macros (Status, None) break the GoogleTest headers.
#include "../../private_x_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The capture program's shared memory names, the office programs that the
// slide-show companion takes up and the process table judged here: this
// run's alone.
[[maybe_unused]] const bool kOwnNamespaces = own_namespaces::enter();

struct ProcStat {
    pid_t ppid = 0;
    char state = 0;
};

// Every process of every user (of our namespace): pid -> parent and state.
std::map<pid_t, ProcStat> processTable()
{
    std::map<pid_t, ProcStat> out;
    DIR* proc = opendir("/proc");
    if (!proc)
        return out;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(in, line) || line.rfind(')') == std::string::npos)
            continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        ProcStat s;
        rest >> s.state >> s.ppid;
        out[static_cast<pid_t>(pid)] = s;
    }
    closedir(proc);
    return out;
}

std::string commandLine(pid_t pid)
{
    std::string line;
    for (const auto& argument : processArguments(pid))
        line += argument + " ";
    return line;
}

std::string exeName(pid_t pid)
{
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename().string();
}

// The processes whose command line names `text`, the test's own left out.
std::set<pid_t> mentioning(const std::string& text)
{
    std::set<pid_t> out;
    for (const auto& [pid, s] : processTable())
        if (pid != getpid() && commandLine(pid).find(text) != std::string::npos)
            out.insert(pid);
    return out;
}

// What `root` started: its descendants, and the processes whose command
// line names `folder` (the FTP server leaves the tree when it goes into the
// background).
std::set<pid_t> startedBy(pid_t root, const std::string& folder)
{
    const auto table = processTable();
    std::set<pid_t> out;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, s] : table)
            if ((s.ppid == root || out.count(s.ppid)) && out.insert(pid).second)
                grew = true;
    }
    for (pid_t pid : mentioning(folder))
        if (pid != root)
            out.insert(pid);
    return out;
}

std::set<pid_t> living(const std::set<pid_t>& pids)
{
    const auto table = processTable();
    std::set<pid_t> out;
    for (pid_t pid : pids)
        if (auto it = table.find(pid); it != table.end() && it->second.state != 'Z')
            out.insert(pid);
    return out;
}

std::string describe(const std::set<pid_t>& pids)
{
    std::string out;
    for (pid_t pid : pids)
        out += std::to_string(pid) + " " + exeName(pid) + ": " + commandLine(pid) + "\n";
    return out;
}

// The child of `parent` whose executable is called `name`, 0 when none.
pid_t childNamed(pid_t parent, const std::string& name)
{
    for (const auto& [pid, s] : processTable())
        if (s.ppid == parent && s.state != 'Z' && exeName(pid) == name)
            return pid;
    return 0;
}

bool namedAmong(const std::set<pid_t>& pids, const std::string& name)
{
    return std::any_of(pids.begin(), pids.end(), [&](pid_t pid) { return exeName(pid) == name; });
}

// True when someone holds TCP 127.0.0.1:`port` in namespace `ns`.
bool loopbackPortTaken(int ns, int port)
{
    NetNamespaces::Enter inside(ns);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    close(s);
    return taken;
}

constexpr auto kEndLimit = 5000ms;

class HubLifetimeTest : public HubProcessTest {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("QV_TEST_DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "no test X server (QV_TEST_DISPLAY): the capture program needs one";
        display_ = display;
        HubProcessTest::SetUp();
    }
    void TearDown() override
    {
        const std::string root = hub_.root().string();
        hub_.kill();
        if (!root.empty())
            for (pid_t pid : living(mentioning(root)))
                ::kill(pid, SIGKILL);
    }

    HubOptions options() const
    {
        HubOptions o;
        o.companions = true;
        o.captureProgram = true;
        o.presentationCompanion = fs::exists(fs::path(QV_PROGRAM_DIR) / "ppt/Zentrovel");
        o.display = display_;
        return o;
    }
    void prepare()
    {
        std::string why;
        ASSERT_TRUE(hub_.prepare(QV_PROGRAM_DIR, options(), why)) << why;
        // Run by root, nginx serves from worker processes of user "nobody".
        fs::permissions(hub_.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    }
    void start()
    {
        std::string why;
        ASSERT_TRUE(hub_.start(ns_.serverNs(), why)) << why;
    }
    pid_t hubPid() const { return hub_.process()->pid(); }

    // Waits until every companion runs: nginx and the capture program as the
    // program's children, the FTP server, the presentation companion and its
    // LibreOffice. Returns what the program started.
    std::set<pid_t> companionsRunning()
    {
        const std::string folder = hub_.programDir().string();
        const bool office = options().presentationCompanion;
        std::set<pid_t> started;
        const bool all = waitUntil([&] {
            started = living(startedBy(hubPid(), folder));
            return childNamed(hubPid(), "nginx") && childNamed(hubPid(), "VRIXWin10Impl") &&
                   !living(mentioning(folder + "/ftpd/Fernquill")).empty() &&
                   (!office || (namedAmong(started, "Zentrovel") && namedAmong(started, "soffice.bin")));
        }, 60000ms);
        EXPECT_TRUE(all) << "not every companion came up; running:\n" << describe(started) << hub_.log();
        return started;
    }
    std::string placeFile(const std::string& name)
    {
        const std::string content = "served by our own nginx: " + name;
        std::ofstream(fs::path(hub_.profileString("SET", "DOC_DIR")) / "Recv" / name, std::ios::binary) << content;
        return content;
    }

    std::string display_;
};

TEST_F(HubLifetimeTest, sigtermRunsTheShutdownAndNothingItStartedStays)
{
    prepare();
    start();
    const std::set<pid_t> started = companionsRunning();
    ASSERT_FALSE(started.empty());

    ASSERT_EQ(::kill(hubPid(), SIGTERM), 0);
    EXPECT_TRUE(waitUntil([&] { return living(started).empty(); }, kEndLimit))
        << "still running:\n" << describe(living(started));
    EXPECT_TRUE(hub_.process()->waitFor(30000)) << "the program did not end";
    const std::string log = hub_.log();
    EXPECT_NE(log.find("signal 15 (Terminated): quitting"), std::string::npos) << log;
    size_t at = 0;
    for (const char* line : {"Main Dialog End", "myftp & nginx closed", "ScreenCaptureService destroyed",
                             "netSrv freed", "threadpool freed"}) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    }
    const std::string tail = log.substr(at);
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 1) << "lines after the shutdown:\n" << tail;
}

// With a slide show running and a received document opened on the desktop
// (the real xdg-open, with a handler that notes the file and ends), the
// quit command leaves nothing in the test's process namespace: no office,
// and no session bus that a child would have started for itself (D-Bus
// autolaunch keeps dbus-launch and its dbus-daemon for as long as the X
// display lives).
TEST_F(HubLifetimeTest, quitAfterAShowAndADesktopOpenLeavesNothingInTheNamespace)
{
    ASSERT_TRUE(options().presentationCompanion) << "the presentation companion was not built";
    // An X server in this test's process namespace: the companion knows the
    // office's windows by the process ids that the server names.
    PrivateXServer server;
    std::string why;
    ASSERT_TRUE(server.start(false, why)) << why;
    display_ = server.name();
    prepare();
    // The companion with the office's helpers beside it.
    std::error_code ec;
    fs::copy(fs::path(QV_PROGRAM_DIR) / "ppt", hub_.programDir() / "ppt",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    // A desktop whose handler for text notes the file it was given. The
    // program and its children find no session bus in this environment.
    const fs::path data = hub_.root() / "data";
    const fs::path opened = hub_.root() / "opened.txt";
    fs::create_directories(data / "applications");
    const fs::path handler = hub_.root() / "opener.sh";
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(handler, fs::perms::owner_all);
    std::ofstream(data / "applications" / "qv-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Opener\nExec=" << handler.string() << " %f\n";
    std::ofstream(data / "applications" / "mimeapps.list")
        << "[Default Applications]\ntext/plain=qv-test-opener.desktop\n";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_DATA_DIRS", data.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const fs::path deck = ppt_test::makeDeck(hub_.root(), 3);
    ASSERT_FALSE(deck.empty()) << "soffice did not make the test presentation";

    // What runs in the namespace before the program: the test's own.
    std::set<pid_t> before;
    for (const auto& [pid, s] : processTable())
        if (s.state != 'Z')
            before.insert(pid);
    start();
    companionsRunning();
    auto client = registered(true, "C");
    ASSERT_TRUE(client);

    // The next "MsgPPT" of `action` within `limit`; null when none came.
    const auto nextPpt = [&](int action, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            auto frame = client->next(static_cast<int>(std::max<long long>(left.count(), 1)));
            if (frame && frame->className == fullName("MsgPPT") && frame->message["action"].asInt() == action)
                return frame->message;
        }
        return Json::Value();
    };
    // The first open after start-up may time out while the office comes
    // up on a loaded machine (it then reaches the client with 0 pages):
    // handed over again until its pages come.
    int pages = -1;
    for (const auto until = std::chrono::steady_clock::now() + 120s;
         pages != 3 && std::chrono::steady_clock::now() < until;) {
        ASSERT_EQ(HubProcess::post(QV_POST_TOOL, {"copydata", "100", deck.string()}), 0);
        pages = nextPpt(6, 30s)["pages"].asInt();
    }
    ASSERT_EQ(pages, 3) << hub_.log();
    Json::Value show(Json::objectValue);
    show["action"] = 0;
    ASSERT_TRUE(client->send(fullName("MsgPPT"), show));
    EXPECT_EQ(nextPpt(4, 60s)["slideIndex"].asInt(), 1) << "the show did not start\n" << hub_.log();

    // A received text file goes to the desktop's handler.
    const std::string note = "a note";
    Json::Value file(Json::objectValue);
    file["fileId"] = 1;
    file["fileName"] = "notes.txt";
    file["fileSize"] = static_cast<Json::Int64>(note.size());
    file["action"] = 1;  // begin
    ASSERT_TRUE(client->send(fullName("MsgFile"), file));
    file["action"] = 2;  // a chunk
    ASSERT_TRUE(client->send(fullName("MsgFile"), file, note.data(), static_cast<int>(note.size())));
    file["action"] = 0;  // the end
    ASSERT_TRUE(client->send(fullName("MsgFile"), file));
    EXPECT_TRUE(waitUntil([&] { return fs::exists(opened); }, 30000ms)) << "xdg-open did not open it\n" << hub_.log();

    ASSERT_EQ(HubProcess::post(QV_POST_TOOL, {"quit"}), 0);
    EXPECT_TRUE(hub_.process()->waitFor(30000)) << "the program did not end";
    std::set<pid_t> left;
    const bool nothingLeft = waitUntil([&] {
        left.clear();
        for (const auto& [pid, s] : processTable())
            if (s.state != 'Z' && pid != getpid() && !before.count(pid))
                left.insert(pid);
        return left.empty();
    }, kEndLimit);
    EXPECT_TRUE(nothingLeft) << "still running 5 s after the program ended:\n" << describe(left);
}

TEST_F(HubLifetimeTest, afterSigkillNoCompanionStaysAndANewStartServesWithItsOwnPrograms)
{
    prepare();
    start();
    const std::set<pid_t> started = companionsRunning();
    const fs::path socket = hub_.root() / "run" / ("Quorvane3-" + std::to_string(hubPid()) + ".sock");
    ASSERT_TRUE(fs::exists(socket));

    hub_.kill();  // SIGKILL: no shutdown runs
    EXPECT_TRUE(waitUntil([&] { return living(started).empty(); }, kEndLimit))
        << "still running:\n" << describe(living(started));

    // What the kernel cannot end for us: programs of this folder left by a
    // run that did not set the parent-death signal (an older build, or
    // started by hand), holding the capture port and the HTTP port.
    auto detached = [&](const fs::path& program) {
        SpawnRequest request;
        request.program = program.string();
        request.lifetime = ChildLifetime::outlivesUs;
        NetNamespaces::Enter inside(ns_.serverNs());
        return spawnProcess(request);
    };
    auto oldCapture = detached(hub_.programDir() / "VRIXWin10Impl");
    auto oldHttp = detached(hub_.programDir() / "httpd/nginx");  // goes into the background itself
    ASSERT_TRUE(oldCapture && oldHttp);
    ASSERT_TRUE(waitUntil([&] { return loopbackPortTaken(ns_.serverNs(), 41110); }, 30000ms));
    ASSERT_TRUE(oldHttp->waitFor(30000));
    pid_t oldHttpPid = 0;
    ASSERT_TRUE(waitUntil([&] {
        std::ifstream(hub_.root() / "run/Vantrel/httpd/nginx.pid") >> oldHttpPid;
        return oldHttpPid > 0;
    }, 5000ms));
    const std::set<pid_t> leftovers = {oldCapture->pid(), oldHttpPid};

    start();  // the profile still names the old window: wait for the new one
    const fs::path newSocket = hub_.root() / "run" / ("Quorvane3-" + std::to_string(hubPid()) + ".sock");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(newSocket); }, 30000ms)) << hub_.log();
    EXPECT_FALSE(fs::exists(socket)) << "the stale socket stayed";
    companionsRunning();
    EXPECT_TRUE(oldCapture->waitFor(0)) << "the old capture program still runs";
    EXPECT_TRUE(living(leftovers).empty()) << "leftovers run on:\n" << describe(living(leftovers));
    EXPECT_EQ(hub_.countInLog("leftovers: ending VRIXWin10Impl"), 1u) << hub_.log();
    EXPECT_EQ(hub_.countInLog("leftovers: ending the HTTP server"), 1u) << hub_.log();

    // Served by the nginx that this program started, captured by its own
    // capture program, which holds the capture port and keeps running.
    const std::string content = placeFile("after-restart.txt");
    std::string body;
    EXPECT_TRUE(waitUntil([&] { return (body = fetchIn(ns_.clientNs(), "http://198.18.0.1:27272/Recv/after-restart.txt")) == content; },
                          10000ms));
    const pid_t capture = childNamed(hubPid(), "VRIXWin10Impl");
    ASSERT_NE(capture, 0);
    EXPECT_TRUE(loopbackPortTaken(ns_.serverNs(), 41110));
    EXPECT_EQ(childNamed(hubPid(), "VRIXWin10Impl"), capture);
    EXPECT_EQ(hub_.countInLog("starting it again"), 0u) << hub_.log();
}

TEST_F(HubLifetimeTest, aSecondProgramInAnotherNamespaceLeavesTheFirstsProgramsAlone)
{
    prepare();
    start();
    // The first program's lasting companions; passing helpers (the office
    // program's start-up tools) end by themselves and are not asked about.
    std::set<pid_t> first;
    for (pid_t pid : companionsRunning()) {
        const std::string name = exeName(pid);
        if (name == "nginx" || name == "VRIXWin10Impl" || name == "Zentrovel" || name == "soffice.bin" ||
            commandLine(pid).find("/ftpd/Fernquill") != std::string::npos)
            first.insert(pid);
    }
    ASSERT_FALSE(first.empty());
    std::map<pid_t, std::string> names;
    for (pid_t pid : first)
        names[pid] = exeName(pid) + ": " + commandLine(pid);
    auto gone = [&] {
        std::string out;
        for (pid_t pid : first)
            if (!living({pid}).count(pid))
                out += std::to_string(pid) + " " + names[pid] + "\n";
        return out;
    };

    // The same program folder, the same user, its own home and namespace.
    NetNamespaces other;
    std::string why;
    ASSERT_TRUE(other.create(why)) << why;
    ASSERT_TRUE(other.addPair(0));
    const fs::path home = hub_.root() / "second";
    for (const char* d : {"home/Documents", "config/Vantrel", "run"})
        fs::create_directories(home / d);
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(home / "config/Vantrel/Quorvane3.conf") << "[DBG]\non=1\nfile=0\n";
    SpawnRequest request;
    request.program = (hub_.programDir() / "Quorvane3").string();
    request.environment = {"HOME=" + (home / "home").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                           "XDG_RUNTIME_DIR=" + (home / "run").string()};
    std::unique_ptr<ProcessHandle> second;
    {
        NetNamespaces::Enter inside(other.serverNs());
        second = spawnProcess(request);
    }
    ASSERT_TRUE(second);
    const std::string folder = hub_.programDir().string();
    // Up and with its own capture program and HTTP server; then ended, which
    // runs its own ends by name and its process manager's "-kill".
    EXPECT_TRUE(waitUntil([&] {
        return childNamed(second->pid(), "VRIXWin10Impl") && childNamed(second->pid(), "nginx");
    }, 60000ms));
    EXPECT_EQ(living(first), first) << "ended by the second program's start:\n" << gone();
    second->signal(SIGTERM);
    EXPECT_TRUE(second->waitFor(30000));
    EXPECT_EQ(living(first), first) << "ended by the second program's shutdown:\n" << gone();
    EXPECT_TRUE(waitUntil([&] { return living(mentioning(home.string())).empty(); }, kEndLimit));
}

}  // namespace
