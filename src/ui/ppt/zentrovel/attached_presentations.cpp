/*
 * Finds presentations opened in other office processes by combining a watch on the program file
 * with short bursts of process list reads. An event on the watch queues several due times; look()
 * uses them up, reads the arguments of processes it has not seen and returns the paths it finds.
 * Without a watch, look() queues its own next time, so the same calling loop serves both cases.
 */
#include "ui/ppt/zentrovel/attached_presentations.h"

#include "platform/process_table.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace zentrovel {

namespace fs = std::filesystem;

namespace {

// After the program file was opened: while the new process takes its
// arguments (its command line is the parent's until its exec is done).
constexpr int64_t kLooksAfterEventMs[] = {0, 250, 1000, 3000};

}  // namespace

bool isPresentation(const std::string& file) {
    std::string extension = fs::path(file).extension().string();
    // The cast to unsigned char matters because tolower is undefined for negative values;
    // "Talk.PPTX" is compared as ".pptx".
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension == ".ppt" || extension == ".pptx" || extension == ".pps" || extension == ".ppsx" ||
           extension == ".odp";
}

AttachedPresentations::AttachedPresentations(std::string officeBinary, std::vector<std::string> ownProfileArguments)
    : officeBinary_(std::move(officeBinary)), ownProfileArguments_(std::move(ownProfileArguments)) {}

AttachedPresentations::~AttachedPresentations() {
    if (fd_ >= 0) close(fd_);
}

bool AttachedPresentations::watch() {
    if (fd_ >= 0) return true;
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, officeBinary_.c_str(), IN_OPEN) >= 0) return true;
    if (fd_ >= 0) close(fd_);
    // Back to -1, which is what switches look() to timed looks.
    fd_ = -1;
    return false;
}

void AttachedPresentations::onEvent(int64_t nowMs) {
    char buffer[4096];
    bool watchGone = false;
    // Reads until the non-blocking descriptor is empty; leftover events would make it readable
    // again at once.
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_IGNORED) watchGone = true;  // the file was replaced (an update)
            // Events vary in length: the header is followed by len bytes of name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (watchGone) inotify_add_watch(fd_, officeBinary_.c_str(), IN_OPEN);
    // A new event replaces the looks still pending: one at 5000 gives 5000, 5250, 6000 and 8000.
    looks_.clear();
    for (int64_t after : kLooksAfterEventMs) looks_.push_back(nowMs + after);
}

int64_t AttachedPresentations::nextLookMs() const {
    if (!looks_.empty()) return looks_.front();
    return -1;
}

std::vector<std::string> AttachedPresentations::look(int64_t nowMs) {
    std::vector<std::string> found;
    if (fd_ < 0 && looks_.empty()) looks_.push_back(nowMs);
    // Looks that are overdue together count as one: at 6100 the first three of those times are
    // dropped for a single reading, and 8000 stays.
    if (looks_.empty() || looks_.front() > nowMs) return found;
    while (!looks_.empty() && looks_.front() <= nowMs) looks_.erase(looks_.begin());
    if (fd_ < 0) looks_.push_back(nowMs + kUnwatchedLookMs);

    std::set<pid_t> alive;
    for (const auto& process : listOwnProcesses()) {
        if (process.exe.substr(process.exe.rfind('/') + 1) != "soffice.bin") continue;
        alive.insert(process.pid);
        if (seen_.count(process.pid)) continue;
        const auto arguments = processArguments(process.pid);
        if (arguments.empty()) continue;  // not readable yet: the next look
        // Marked only once its arguments could be read, so a process is examined once in its life,
        // whatever the outcome below.
        seen_.insert(process.pid);
        if (std::find_first_of(arguments.begin(), arguments.end(), ownProfileArguments_.begin(),
                               ownProfileArguments_.end()) != arguments.end())
            continue;
        // A conversion or a print (the board's document import runs one)
        // shows nothing to the room: only an office window is an open.
        const bool windowless = std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) {
            return a == "--headless" || a == "--invisible" || a == "--convert-to" || a == "--print-to-file" ||
                   a == "--cat";
        });
        if (windowless) continue;
        // Starts after the program name and stops at the first presentation, so one process yields
        // at most one path.
        for (size_t i = 1; i < arguments.size(); ++i) {
            if (!isPresentation(arguments[i])) continue;
            std::error_code ec;
            fs::path path = arguments[i];
            // A relative argument is meant from that process's working folder, not ours: "a.odp"
            // with cwd "/home/u" becomes "/home/u/a.odp".
            if (path.is_relative()) path = fs::read_symlink("/proc/" + std::to_string(process.pid) + "/cwd", ec) / path;
            found.push_back(path.string());
            break;
        }
    }
    // Forget the ones that ended: their numbers may come again.
    for (auto it = seen_.begin(); it != seen_.end();) it = alive.count(*it) ? std::next(it) : seen_.erase(it);
    return found;
}

}  // namespace zentrovel
