// The companion's office runs: starts, the start's answer, ends and waits.
#include "ui/ppt/zentrovel/companion.h"

#include "ui/ppt/zentrovel/companion_support.h"
#include "platform/x11_windows.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace zentrovel {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kStartLookMs = 250;  // at a starting run: its bridge, its windows

std::string endText(const OfficeExit& exit) {
    char text[96];
    if (exit.signal) {
        const char* name = strsignal(exit.signal);
        std::snprintf(text, sizeof text, "signal %d (%s)", exit.signal, name ? name : "?");
    } else {
        std::snprintf(text, sizeof text, "status %d", exit.exitCode);
    }
    return text;
}

// The office's folders shared by every user of the machine: the shared
// extensions and their cache (Debian keeps them in /var/spool/libreoffice).
// A few levels down: an office run by root makes the cache's inner folders.
std::vector<std::string> sharedOfficeFolders(const std::string& office) {
    std::error_code ec;
    const fs::path program = fs::canonical(office, ec);
    if (ec) return {};
    std::vector<std::string> folders;
    // Named where they are (Debian links them into /var/spool).
    const fs::path top = fs::canonical(program.parent_path().parent_path() / "share" / "uno_packages", ec);
    if (ec || !fs::is_directory(top, ec)) return folders;
    folders.push_back(top.string());
    constexpr size_t kMaxFolders = 64;
    // Folders it cannot enter are listed all the same, and not entered.
    const auto options = fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied;
    fs::recursive_directory_iterator it(top, options, ec), end;
    for (; !ec && it != end && folders.size() < kMaxFolders; it.increment(ec)) {
        if (it.depth() >= 2) it.disable_recursion_pending();
        std::error_code entryError;
        if (!it->is_directory(entryError)) continue;
        const fs::path folder = fs::canonical(it->path(), entryError);
        if (!entryError) folders.push_back(folder.string());
    }
    return folders;
}
}  // namespace

// ---- the office's runs ----

void Companion::startOffice() {
    restartAtMs_ = -1;
    officeLinesLogged_ = false;
    startAnswered_ = false;
    nextStartLookMs_ = -1;
    ++officeStarts_;
    observerReady_ = false;
    checkSharedFolders();
    if (!office_.start()) return;  // its end comes through endedFd at once
    std::string why;
    if (config_.observerScript.empty()) {
        why = "no observer";
    } else if (observer_.start(office_.acceptName(), why)) {
        return;
    }
    if (!noObserverLogged_) {
        noObserverLogged_ = true;
        logLine("the office cannot report its slide show (%s): slide numbers follow the requests", why.c_str());
    }
}

void Companion::checkSharedFolders() {
    for (const auto& folder : sharedOfficeFolders(config_.office)) {
        if (access(folder.c_str(), R_OK | X_OK) == 0 || unreadableLogged_.count(folder)) continue;
        unreadableLogged_.insert(folder);
        struct stat st {};
        stat(folder.c_str(), &st);
        logLine("the office cannot read the shared folder %s (mode %04o, owner uid %u): it may not start",
                folder.c_str(), static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid));
    }
}

bool Companion::startAnswered(int64_t now) {
    if (startAnswered_) return true;
    if (!office_.running()) return false;
    nextStartLookMs_ = now + kStartLookMs;
    // Without the observer (or once it gave up) the pipe's socket is asked.
    if (observerReady_ || (!observer_.running() && office_.acceptListening())) {
        startAnswered_ = true;
        return true;
    }
    // With --nodefault a starting office shows nothing: a window now is an
    // error box that waits for someone to close it.
    if (std::getenv("DISPLAY")) {
        if (const pid_t pid = office_.pid()) {
            const auto windows = findClientWindows({pid}, {});
            if (!windows.empty()) {
                failStart("its window \"" + windows.front().title + "\" came before its bridge answered");
                return false;
            }
        }
    }
    if (office_.upMs() >= config_.backoff.stableMs) {
        if (office_.acceptListening()) {  // a bridge, only the observer was slow
            startAnswered_ = true;
            return true;
        }
        office_.readErrors();
        const std::string& first = office_.errors().firstError();
        char limit[96];
        std::snprintf(limit, sizeof limit, "its bridge did not answer within %.1f s",
                      config_.backoff.stableMs / 1000.0);
        failStart(first.empty() ? std::string(limit) : limit + (" (" + first + ")"));
    }
    return false;
}

bool Companion::waitForStart() {
    while (office_.running()) {
        if (startAnswered(nowMs())) return true;
        if (!office_.running()) break;
        pollfd fds[3] = {{office_.endedFd(), POLLIN, 0}, {observer_.fd(), POLLIN, 0}, {office_.errorFd(), POLLIN, 0}};
        if (::poll(fds, 3, static_cast<int>(kStartLookMs)) <= 0) continue;
        if (fds[2].revents) onOfficeErrors();
        if (fds[0].revents) {
            onOfficeEnded();
            break;
        }
        if (fds[1].revents) onObserver();
    }
    return false;
}

void Companion::failStart(const std::string& reason) {
    const double upS = office_.upMs() / 1000.0;
    observer_.stop();
    observerReady_ = false;
    office_.stop();  // its windows go with it
    const int64_t waitMs = backoff_.ended(0);
    logLine("the office (start %d) did not start: %s; ended after %.1f s, next start in %.1f s", officeStarts_,
            reason.c_str(), upS, waitMs / 1000.0);
    waitToRestart(waitMs);
}

void Companion::waitToRestart(int64_t waitMs) {
    restartAtMs_ = nowMs() + waitMs;
    earlyStartUsed_ = false;
    if (!file_.empty()) {
        forgetDocument();
        reply(command("notify-quit"));
    }
}

void Companion::logOfficeLines() {
    for (const auto& line : office_.errors().take()) logLine("office: %s", line.c_str());
}

void Companion::onOfficeErrors() {
    office_.readErrors();
    if (officeLinesLogged_) logOfficeLines();
}

void Companion::onOfficeEnded() {
    observer_.stop();
    observerReady_ = false;
    const OfficeExit exit = office_.collectExit();
    const ErrorOutput& errors = office_.errors();
    const bool quick = exit.upMs < config_.backoff.stableMs;
    // Status 0: told to end, or its launcher handed the run to another
    // instance on the profile (ended with the run): no crash.
    const bool clean = exit.signal == 0 && exit.exitCode == 0;
    if (!quick) logOfficeLines();
    const int64_t waitMs = !clean ? backoff_.ended(exit.upMs) : quick ? config_.backoff.firstWaitMs : 0;
    char dropped[64] = "";
    if (!quick && errors.droppedLines() > 0)
        std::snprintf(dropped, sizeof dropped, " (%zu lines of its output not logged)", errors.droppedLines());
    logLine("the office (start %d) ended with %s after %.1f s%s%s; next start in %.1f s%s%s", officeStarts_,
            endText(exit).c_str(), exit.upMs / 1000.0, dropped, clean ? " (no crash)" : "", waitMs / 1000.0,
            errors.firstError().empty() ? "" : ": ", errors.firstError().c_str());
    waitToRestart(waitMs);
}

}  // namespace zentrovel
