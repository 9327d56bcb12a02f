#include "hub/dispatch/url_download.h"

#include "hub/dispatch/client_dispatcher.h"
#include "hub/dispatch/received_file_open.h"
#include "hub/dispatch/received_names.h"
#include "hub/dispatch/temporary_file.h"
#include "platform/curl_outbound.h"
#include "platform/logger.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// libcurl's receive buffer: large blocks keep the per-block cost low.
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr long kTotalLimitBackstopSeconds = 2;

// What the write callback fills; owned by one transfer.
struct DownloadRecord {
    std::filesystem::path destination;
    std::filesystem::path temporary;  // empty until the first data block
    std::FILE* file = nullptr;
    bool failed = false;              // creating or writing the temporary failed
    int writeErrno = 0;               // why, when the system said
    int64_t maxBytes = 0;             // 0: no cap
    int64_t received = 0;
    bool tooLarge = false;            // the body passed maxBytes
};

// The temporary beside the destination, opened for the transfer's blocks.
std::FILE* createTemporary(DownloadRecord& record)
{
    std::filesystem::path temporary;
    const int fd = createTemporaryBeside(record.destination, temporary);
    if (fd < 0) {
        record.writeErrno = errno;
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        record.writeErrno = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return nullptr;
    }
    record.temporary = temporary;
    return file;
}

size_t writeBlock(char* data, size_t size, size_t count, void* user)
{
    auto* record = static_cast<DownloadRecord*>(user);
    const size_t bytes = size * count;
    record->received += static_cast<int64_t>(bytes);
    if (record->maxBytes > 0 && record->received > record->maxBytes) {
        record->tooLarge = true;  // a server that announced less, or nothing
        return CURL_WRITEFUNC_ERROR;
    }
    if (!record->file) {
        record->file = createTemporary(*record);
        if (!record->file) {
            logout("create file failed: %s\n", record->destination.c_str());
            record->failed = true;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    const size_t written = std::fwrite(data, 1, bytes, record->file);
    if (written != bytes) {
        record->failed = true;
        record->writeErrno = errno;
        return CURL_WRITEFUNC_ERROR;
    }
    return written;
}

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The time rules that the progress callback applies (about once a second
// at least, and on every block): a stop, the total limit, the average rate.
struct ProgressWatch {
    const DownloadStop* stop = nullptr;
    int64_t startMs = 0;
    int64_t totalLimitMs = 0;  // 0: none
    int64_t graceMs = 0;
    int64_t minAverageBytesPerSecond = 0;  // 0: none
    bool tookTooLong = false;
    bool tooSlow = false;
    int64_t slowBytes = 0;     // the body's bytes when it was found too slow
    int64_t slowAfterMs = 0;   // and when
};

int progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* watch = static_cast<ProgressWatch*>(user);
    if (watch->stop && watch->stop->raised())
        return 1;
    const int64_t elapsedMs = steadyMs() - watch->startMs;
    if (watch->totalLimitMs > 0 && elapsedMs >= watch->totalLimitMs) {
        watch->tookTooLong = true;
        return 1;
    }
    if (watch->minAverageBytesPerSecond > 0 && elapsedMs >= watch->graceMs && elapsedMs > 0
        && static_cast<int64_t>(received) * 1000 < watch->minAverageBytesPerSecond * elapsedMs) {
        watch->tooSlow = true;
        watch->slowBytes = static_cast<int64_t>(received);
        watch->slowAfterMs = elapsedMs;
        return 1;
    }
    return 0;
}

// How a transfer ended, in the order the log line looks at it.
struct TransferResult {
    bool stored = false;
    std::string refusal;        // the destination the outbound rule refused
    bool tooLarge = false;
    bool tookTooLong = false;   // the total time limit passed
    bool tooSlow = false;       // below the average rate after the grace time
    int64_t slowBytes = 0;
    int64_t slowAfterMs = 0;
    const char* stopped = nullptr;  // why the transfer was stopped, null when it was not
    bool connected = false;     // a connection was made (tells a stall from a connect time-out)
    int writeErrno = 0;         // creating, writing or closing the temporary
    bool writeFailed = false;
    int renameErrno = 0;
    CURLcode code = CURLE_OK;
    long httpStatus = 0;
    bool hadBody = false;
};

void configure(CURL* curl, const std::string& url, DownloadRecord& record, const DownloadOptions& options,
               ProgressWatch& watch, CurlOutboundGuard& guard)
{
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    guard.apply(curl, options.verbose);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
    // The progress callback keeps the total limit; libcurl's own, a little
    // later, stands behind it.
    if (options.totalSeconds > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.totalSeconds + kTotalLimitBackstopSeconds);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    if (options.maxBytes > 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBlock);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &record);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
}

// One transfer into a temporary, renamed over the destination when a
// complete, non-empty 2xx body arrived; the temporary is gone in every other case.
TransferResult transfer(const std::string& url, const std::filesystem::path& destination,
                        const DownloadOptions& options, const DownloadStop* stop)
{
    TransferResult result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.code = CURLE_FAILED_INIT;
        return result;
    }
    DownloadRecord record;
    record.destination = destination;
    record.maxBytes = options.maxBytes;
    CurlOutboundGuard guard(options.policy);
    ProgressWatch watch;
    watch.stop = stop;
    watch.startMs = steadyMs();
    watch.totalLimitMs = options.totalSeconds > 0 ? int64_t(options.totalSeconds) * 1000 : 0;
    watch.graceMs = options.slowGraceMs;
    watch.minAverageBytesPerSecond = options.minAverageBytesPerSecond;
    configure(curl, url, record, options, watch, guard);
    result.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    curl_off_t connectUs = 0, totalUs = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectUs);
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &totalUs);
    curl_easy_cleanup(curl);
    if (record.file && std::fclose(record.file) != 0 && !record.failed) {
        record.failed = true;  // the last buffered bytes did not reach the disk
        record.writeErrno = errno;
    }
    result.refusal = guard.refusal();
    result.tooLarge = record.tooLarge || result.code == CURLE_FILESIZE_EXCEEDED;
    // libcurl ends the stall floor, the connect time-out and its own total
    // limit with one code: the times tell them apart.
    result.connected = connectUs > 0;
    result.tookTooLong = watch.tookTooLong
                         || (result.code == CURLE_OPERATION_TIMEDOUT && watch.totalLimitMs > 0
                             && totalUs >= static_cast<curl_off_t>(watch.totalLimitMs) * 1000);
    result.tooSlow = watch.tooSlow;
    result.slowBytes = watch.slowBytes;
    result.slowAfterMs = watch.slowAfterMs;
    result.stopped = stop ? stop->why() : nullptr;
    result.writeFailed = record.failed;
    result.writeErrno = record.writeErrno;
    result.hadBody = !record.temporary.empty();
    const bool good = result.code == CURLE_OK && !record.failed && result.httpStatus >= 200
                      && result.httpStatus < 300 && !result.stopped;
    if (record.temporary.empty())
        return result;  // no body: nothing stored
    if (good && std::rename(record.temporary.c_str(), destination.c_str()) == 0) {
        result.stored = true;
        return result;
    }
    if (good)
        result.renameErrno = errno;
    ::unlink(record.temporary.c_str());
    return result;
}

// What libcurl's code means here: its time-outs told apart by whether a
// connection was made.
std::string curlReason(const TransferResult& result, const DownloadOptions& options)
{
    if (result.code == CURLE_OPERATION_TIMEDOUT && result.connected)
        return "stalled: below " + std::to_string(kLowSpeedBytesPerSecond) + " B/s for " +
               std::to_string(options.stallSeconds) + " s";
    if (result.code == CURLE_OPERATION_TIMEDOUT)
        return "no connection within " + std::to_string(options.connectTimeoutSeconds) + " s";
    return curl_easy_strerror(result.code);
}

// The wording of the line for a failure that no rule names: the helper's or
// the "MsgOpenURL" thread's.
enum class Wording { download, openUrl };

void logFailure(Wording wording, const std::string& url, const std::filesystem::path& destination,
                const DownloadOptions& options, const TransferResult& result)
{
    const std::string shown = loggableUrl(url);
    const int code = static_cast<int>(result.code);
    if (!result.refusal.empty())
        logout("download %s refused: the destination is %s", shown.c_str(), result.refusal.c_str());
    else if (result.stopped)
        logout("download %s stopped: %s", shown.c_str(), result.stopped);
    else if (result.tooLarge)
        logout("download %s refused: the body is larger than allowed (%lld bytes)", shown.c_str(),
               static_cast<long long>(options.maxBytes));
    else if (result.tookTooLong)
        logout("download %s stopped: it took longer than %ld s", shown.c_str(), options.totalSeconds);
    else if (result.tooSlow)
        logout("download %s stopped: too slow, %lld bytes in %lld ms, below the %lld B/s it must average after %lld ms",
               shown.c_str(), static_cast<long long>(result.slowBytes), static_cast<long long>(result.slowAfterMs),
               static_cast<long long>(options.minAverageBytesPerSecond), static_cast<long long>(options.slowGraceMs));
    else if (result.writeFailed)
        logout("download %s failed: cannot write beside %s: %s", shown.c_str(), destination.c_str(),
               result.writeErrno ? std::strerror(result.writeErrno) : "unknown error");
    else if (result.renameErrno)
        logout("download %s failed: cannot rename into %s: %s", shown.c_str(), destination.c_str(),
               std::strerror(result.renameErrno));
    else if (result.code == CURLE_OK && result.httpStatus != 0 && (result.httpStatus < 200 || result.httpStatus >= 300))
        logout("download %s refused: HTTP status %ld", shown.c_str(), result.httpStatus);
    else if (result.code == CURLE_OK && !result.hadBody)
        logout("download %s: the answer had no body; nothing stored", shown.c_str());
    else if (wording == Wording::download)
        logout("download %s failed: %d (%s)", shown.c_str(), code, curlReason(result, options).c_str());
    else
        logout("curl_easy_perform failed: %s, err:%d (%s)", shown.c_str(), code, curlReason(result, options).c_str());
}

}  // namespace

bool initDownloadLibrary() { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }

void endDownloadLibrary() { curl_global_cleanup(); }

bool downloadUrlToFile(const std::string& url, const std::filesystem::path& destination,
                       const DownloadOptions& options, const DownloadStop* stop)
{
    const TransferResult result = transfer(url, destination, options, stop);
    if (!result.stored)
        logFailure(Wording::download, url, destination, options, result);
    return result.stored;
}

void downloadAndOpenThread(const std::string& url, const DispatchTargets& targets, const DownloadOptions& options,
                           const DownloadStop& stop)
{
    std::optional<std::string> name = downloadFileName(url);
    if (!name) {
        logout("MsgOpenURL: no usable file name in %s; not downloaded", loggableUrl(url).c_str());
        return;
    }
    if (!targets.documentsFolder)
        return;
    const std::filesystem::path folder = std::filesystem::path(targets.documentsFolder()) / "Recv";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path destination = folder / *name;
    const TransferResult result = transfer(url, destination, options, &stop);
    if (!result.stored) {
        logFailure(Wording::openUrl, url, destination, options, result);
        return;
    }
    if (!stop.raised())
        openReceivedFile(destination, targets);
}
