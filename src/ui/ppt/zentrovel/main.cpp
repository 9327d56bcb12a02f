// Zentrovel: the presentation companion of the display hub. Ends with
// SIGTERM or SIGINT, after ending its LibreOffice.
//
// Two settings from the environment, for tests: ZENTROVEL_OFFICE names the
// office's launcher (default /usr/bin/soffice), ZENTROVEL_TIME_UNIT_MS
// shortens every restart wait by that unit instead of a second.
#include "ui/ppt/zentrovel/companion.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::atomic<bool> stopRequested{false};

void onSignal(int) { stopRequested = true; }

std::string cacheFolder() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') return cache;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.cache";
}

}  // namespace

int main() {
    struct sigaction action {};
    action.sa_handler = onSignal;  // no SA_RESTART: the companion's wait ends
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    umask(077);  // ours; the office runs under 022 (OfficeInstance)

    const std::string base = cacheFolder() + "/Vantrel/Zentrovel";
    zentrovel::CompanionConfig config;
    config.profile = base + "/profile";
    config.work = base + "/work";
    config.convertProfile = base + "/converter";
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) config.observerScript = (self.parent_path() / "show_watch.py").string();
    if (const char* office = std::getenv("ZENTROVEL_OFFICE"); office && *office == '/') config.office = office;
    if (const char* unit = std::getenv("ZENTROVEL_TIME_UNIT_MS"); unit && *unit) {
        const long ms = std::strtol(unit, nullptr, 10);
        if (ms > 0) config.backoff = zentrovel::BackoffTimes::scaled(ms);
    }
    zentrovel::Companion companion(config);
    return companion.run(stopRequested) ? 0 : 1;
}
