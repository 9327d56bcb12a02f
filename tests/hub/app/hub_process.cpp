/*
 * Runs the real program from a throw-away folder holding copies of its files, a home and a profile
 * of its own, and lets a test watch it through its log, its profile and the whiteboard log.
 * prepare() must succeed before start(), since it makes the folder and sets the environment. Those
 * variables are set in the calling process itself, so preparing a second instance redirects them
 * for the first one's caller too.
 */
#include "hub_process.h"

#include "netns.h"
#include "platform/quendra.h"
#include "../../wait_until.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a log that does not exist yet simply
// holds no matches.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". `part` must not be empty, or
// the search would never advance.
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

}  // namespace

// The program is ended first, so that it cannot write into the folder while it is being removed.
// The error code overload keeps a failed removal from throwing out of the destructor.
HubProcess::~HubProcess()
{
    kill();
    if (!root_.empty()) {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
}

bool HubProcess::prepare(const std::string& builtProgramDir, const HubOptions& options, std::string& why)
{
    char pattern[] = "/tmp/qv-hubproc.XXXXXX";
    if (!mkdtemp(pattern)) {
        why = "mkdtemp failed";
        return false;
    }
    // Recorded as soon as the folder exists, so the destructor removes it even when a later step
    // fails.
    root_ = pattern;
    programDir_ = root_ / "program";
    std::error_code ec;
    fs::create_directories(programDir_, ec);
    const fs::path built(builtProgramDir);
    fs::copy_file(built / "Quorvane3", programDir_ / "Quorvane3", ec);
    if (ec) {
        why = "cannot copy the program from " + builtProgramDir + ": " + ec.message();
        return false;
    }
    // A folder the build does not have is passed over.
    for (const char* folder : {"language", "cursor", "images"})
        if (fs::is_directory(built / folder))
            fs::copy(built / folder, programDir_ / folder, fs::copy_options::recursive, ec);
    std::vector<const char*> programs;
    if (options.companions)
        programs.insert(programs.end(), {"Orvento", "httpd/nginx", "ftpd/Fernquill"});
    if (options.captureProgram)
        programs.insert(programs.end(), {"VRIXWin10Impl", "libVRIX.so"});
    if (options.presentationCompanion)
        programs.push_back("ppt/Zentrovel");
    {
        for (const char* program : programs) {
            // Some entries carry a subfolder: "httpd/nginx" needs program/httpd to exist before
            // the copy.
            fs::create_directories((programDir_ / program).parent_path(), ec);
            fs::copy_file(built / program, programDir_ / program, ec);
            if (ec) {
                why = std::string("cannot copy ") + program + ": " + ec.message();
                return false;
            }
        }
    }
    if (!options.whiteboardLibrary.empty()) {
        fs::copy_file(options.whiteboardLibrary, programDir_ / "libCrayvo4.so", ec);
        if (ec) {
            why = "cannot copy the whiteboard library: " + ec.message();
            return false;
        }
    }
    for (const char* d : {"home", "home/Documents", "config/Vantrel", "run"})
        fs::create_directories(root_ / d, ec);
    // The runtime directory is meant for its owner alone; replacing the permissions drops the
    // group and other bits that the umask let through.
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace, ec);
    // The temporary stream closes at the end of the statement, so the profile is fully written
    // before the program can start.
    std::ofstream(root_ / "config/Vantrel/Quorvane3.conf") << options.profile;

    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    setenv("QV_CRAYVO_LOG", (root_ / "crayvo.log").c_str(), 1);
    // Without a display, DISPLAY is removed and Qt draws offscreen, so the run does not pick up
    // the caller's own X server.
    if (options.display.empty()) {
        unsetenv("DISPLAY");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        setenv("DISPLAY", options.display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    return true;
}

bool HubProcess::start(int ns, std::string& why)
{
    SpawnRequest request;
    request.program = (programDir_ / "Quorvane3").string();
    {
        // The block keeps the thread in the namespace just for the spawn. The child inherits the
        // namespace it is started in.
        NetNamespaces::Enter inside(ns);
        process_ = spawnProcess(request);
    }
    if (!process_) {
        why = "the program did not start";
        return false;
    }
    // Up to 120 s: a sanitizer build beside other tests on a loaded two-core
    // machine starts slowly (more than 30 s was seen).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
        // A nonzero MAINWND in the profile is the sign that the program is ready.
        if (profileInt("SET", "MAINWND") != 0)
            return true;
        // Serves both as the pause between two looks and as the check for an early end, which is
        // reported at once instead of after 120 s.
        if (process_->waitFor(25)) {
            why = "the program ended early; its log:\n" + log();
            return false;
        }
    }
    // One last look, as the window may have been published during the final 25 ms wait.
    if (profileInt("SET", "MAINWND") != 0)
        return true;
    why = "the program never published its window within 120 s; its log:\n" + log();
    return false;
}

void HubProcess::kill()
{
    // Waits just when the signal was delivered, so that the program is gone on return. Before a
    // start, or on a second call, there is no process and nothing happens.
    if (process_ && process_->signal(SIGKILL))
        process_->waitFor(kInfiniteWait);
    process_.reset();
}

std::string HubProcess::log() const { return readFile(programDir_ / "Quorvane3.log"); }

size_t HubProcess::countInLog(const std::string& text) const { return occurrences(log(), text); }

// `count` is the total since the log began, not the number of new matches: with 2 already there,
// waiting for another one takes a count of 3.
bool HubProcess::waitForLog(const std::string& text, int timeoutMs, size_t count) const
{
    // Each look reads the whole log.
    return waitUntil([&] { return countInLog(text) >= count; }, std::chrono::milliseconds(timeoutMs),
                     std::chrono::milliseconds(20));
}

std::string HubProcess::whiteboardCalls() const { return readFile(root_ / "crayvo.log"); }

std::string HubProcess::profileString(const std::string& group, const std::string& key) const
{
    return quendra::getCurrentUserRegString("Vantrel\\Quorvane3\\" + group, key);
}

int HubProcess::profileInt(const std::string& group, const std::string& key) const
{
    return quendra::getCurrentUserRegInt("Vantrel\\Quorvane3\\" + group, key);
}

// Returns the tool's exit code, or -1 both when it did not start and when it has not ended within
// 60 s.
int HubProcess::post(const std::string& postTool, const std::vector<std::string>& args)
{
    SpawnRequest request;
    request.program = postTool;
    request.arguments = args;
    auto p = spawnProcess(request);
    if (!p || !p->waitFor(60000))  // a sanitizer build on a loaded machine
        return -1;
    return p->exitCode();
}
