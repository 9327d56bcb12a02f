// Zentrovel: the presentation companion of the display hub. Ends with
// SIGTERM or SIGINT, after ending its LibreOffice.
#include "ui/ppt/zentrovel/companion.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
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
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    umask(077);

    const std::string base = cacheFolder() + "/Vantrel/Zentrovel";
    zentrovel::CompanionConfig config;
    config.profile = base + "/profile";
    config.work = base + "/work";
    zentrovel::Companion companion(config);
    return companion.run(stopRequested) ? 0 : 1;
}
