#pragma once
// The update check: the manifest fetched over HTTPS into memory, its
// version compared with the running program's. Nothing is downloaded or run
// here. Blocking; call from a worker thread, never the UI thread.
#include <string>

// The running program's file version, "%d.%d.%d.%d" (major, minor, build,
// revision of the project's VERSION).
std::string fileVersionString();

struct HttpGetOptions {
    std::string caFile;            // a CA bundle to trust instead of the system's; "" = system
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 30000;
    size_t maxBytes = 64 * 1024;   // a longer reply fails
};

// One GET of an https URL (https redirects only, peer and host verified,
// IPv4) into `out`. True for a complete 2xx reply within the limits;
// otherwise false with the reason in `error`.
bool httpGetToString(const std::string& url, std::string& out, const HttpGetOptions& options,
                     std::string* error = nullptr);

// "dir", a "/" unless it ends with one, "id", "_v", the version, ".exe".
std::string installerAddress(const std::string& dir, const std::string& id, const std::string& version);

enum class UpdateOutcome { noInformation, upToDate, offered };

struct UpdateCheckResult {
    UpdateOutcome outcome = UpdateOutcome::noInformation;
    std::string versionName;  // the offered version
    std::string dir;          // the https folder of the installers
};

// Fetches the manifest at `manifestUrl` ("" fails with no traffic), reads
// "versionName" and "dir" (an https address), compares with `current` and,
// for an offer, logs the installer address built with `id`.
UpdateCheckResult checkForUpdate(const std::string& manifestUrl, const std::string& current, const std::string& id,
                                 const HttpGetOptions& options);
