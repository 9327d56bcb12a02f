/*
 * Fetches a small JSON manifest into memory and decides from it whether a newer installer can be
 * offered. checkForUpdate runs the steps in order: httpGetToString, parsing, the check of the
 * folder address, then the version comparison. A step that fails logs its reason and leaves the
 * outcome at noInformation, so callers see no difference between a network error and a bad
 * manifest.
 */
#include "ui/settings/update_check.h"

#include "hub/app/config_helpers.h"
#include "platform/logger.h"
#include "version/program_version.h"

#include <curl/curl.h>
#include <json/reader.h>

#include <cstdio>
#include <memory>
#include <sstream>

namespace {

struct Sink {
    std::string* out;
    size_t limit;
    bool overflow = false;
};

size_t appendBlock(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // The limit itself is still allowed. With 65536 allowed and 65000 held, a block of 600 is
    // refused whole. The flag lets httpGetToString tell this from other write errors.
    if (sink->out->size() + n > sink->limit) {
        sink->overflow = true;
        return 0;  // ends the transfer with a write error
    }
    sink->out->append(data, n);
    return n;
}

bool startsWithHttps(const std::string& url)
{
    // The comparison is case-sensitive, and the bare scheme with nothing after it is refused.
    return url.size() > 8 && url.compare(0, 8, "https://") == 0;
}

}  // namespace

std::string fileVersionString()
{
    // Four ints of up to 11 characters, three dots and the terminator need 48 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", kProgramVersionMajor, kProgramVersionMinor, kProgramVersionBuild,
                  kProgramVersionRevision);
    return text;
}

bool httpGetToString(const std::string& url, std::string& out, const HttpGetOptions& options, std::string* error)
{
    // Cleared first because the size limit counts what `out` already holds.
    out.clear();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        if (error)
            *error = "no transfer handle";
        return false;
    }
    Sink sink{&out, options.maxBytes};
    char message[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs);
    // Keeps libcurl from using signals for its timeouts, which matters on a worker thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBlock);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    std::string why;
    if (rc != CURLE_OK)
        why = sink.overflow ? "reply too long" : (message[0] ? message : curl_easy_strerror(rc));
    else if (status < 200 || status > 299)
        why = "HTTP status " + std::to_string(status);
    if (why.empty())
        return true;
    if (error)
        *error = why;
    // Drops a partial body or the server's error page, so `out` holds text only on success.
    out.clear();
    return false;
}

std::string installerAddress(const std::string& dir, const std::string& id, const std::string& version)
{
    // "pub/app" with id "tq" and version "2.1" gives "pub/app/tq_v2.1.exe".
    std::string address = dir;
    if (address.empty() || address.back() != '/')
        address += '/';
    return address + id + "_v" + version + ".exe";
}

UpdateCheckResult checkForUpdate(const std::string& manifestUrl, const std::string& current, const std::string& id,
                                 const HttpGetOptions& options)
{
    UpdateCheckResult result;
    if (manifestUrl.empty()) {
        logout("update: no manifest address");
        return result;
    }
    std::string text, error;
    if (!httpGetToString(manifestUrl, text, options, &error)) {
        logout("update: manifest not fetched: %s", error.c_str());
        return result;
    }
    Json::Value manifest;
    Json::CharReaderBuilder builder;
    std::string parseError;
    std::istringstream in(text);
    // isObject is tested before the lookups. These may have filled part of `result`, so failures
    // from here on return a fresh one.
    if (!Json::parseFromStream(builder, in, &manifest, &parseError) || !manifest.isObject() ||
        !getJsonString("versionName", manifest, result.versionName) || !getJsonString("dir", manifest, result.dir)) {
        logout("update: manifest unreadable");
        return {};
    }
    if (!startsWithHttps(result.dir)) {
        logout("update: installer folder is not an https address");
        return {};
    }
    // Any value below 1, 0 included, means no offer; versionName and dir stay filled either way.
    if (compareVersions(current, result.versionName) < 1) {
        result.outcome = UpdateOutcome::upToDate;
        return result;
    }
    logout("update: installer %s", installerAddress(result.dir, id, result.versionName).c_str());
    result.outcome = UpdateOutcome::offered;
    return result;
}
