#include "hub/dispatch/url_download.h"

#include "hub/dispatch/client_dispatcher.h"
#include "hub/dispatch/received_file_open.h"
#include "hub/dispatch/received_names.h"
#include "hub/dispatch/temporary_file.h"
#include "platform/curl_outbound.h"
#include "platform/logger.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// libcurl's receive buffer: large blocks keep the per-block cost low.
constexpr long kReceiveBufferBytes = 256 * 1024;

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

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* stop = static_cast<const std::atomic<bool>*>(user);
    return stop && stop->load() ? 1 : 0;
}

// How a transfer ended, in the order the log line looks at it.
struct TransferResult {
    bool stored = false;
    std::string refusal;        // the destination the outbound rule refused
    bool tooLarge = false;
    bool tookTooLong = false;   // the total time limit passed
    bool stopped = false;
    int writeErrno = 0;         // creating, writing or closing the temporary
    bool writeFailed = false;
    int renameErrno = 0;
    CURLcode code = CURLE_OK;
    long httpStatus = 0;
    bool hadBody = false;
};

void configure(CURL* curl, const std::string& url, DownloadRecord& record, const DownloadOptions& options,
               const std::atomic<bool>* stop, CurlOutboundGuard& guard)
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
    if (options.totalSeconds > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.totalSeconds);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    if (options.maxBytes > 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBlock);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &record);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
}

// One transfer into a temporary, renamed over the destination when a
// complete, non-empty 2xx body arrived; the temporary is gone in every other case.
TransferResult transfer(const std::string& url, const std::filesystem::path& destination,
                        const DownloadOptions& options, const std::atomic<bool>* stop)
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
    configure(curl, url, record, options, stop, guard);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    result.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    curl_easy_cleanup(curl);
    if (record.file && std::fclose(record.file) != 0 && !record.failed) {
        record.failed = true;  // the last buffered bytes did not reach the disk
        record.writeErrno = errno;
    }
    result.refusal = guard.refusal();
    result.tooLarge = record.tooLarge || result.code == CURLE_FILESIZE_EXCEEDED;
    // libcurl says "Operation too slow" for the stall floor, "Connection
    // timed out" for the connect time-out and this for the total limit.
    result.tookTooLong = result.code == CURLE_OPERATION_TIMEDOUT && options.totalSeconds > 0
                         && std::strncmp(errorText, "Operation timed out", 19) == 0;
    result.stopped = stop && stop->load();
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

void logFailure(const char* format, const std::string& url, const std::filesystem::path& destination,
                const DownloadOptions& options, const TransferResult& result)
{
    const std::string shown = loggableUrl(url);
    if (!result.refusal.empty())
        logout("download %s refused: the destination is %s", shown.c_str(), result.refusal.c_str());
    else if (result.stopped)
        logout("download %s stopped: shutting down", shown.c_str());
    else if (result.tooLarge)
        logout("download %s refused: the body is larger than allowed (%lld bytes)", shown.c_str(),
               static_cast<long long>(options.maxBytes));
    else if (result.tookTooLong)
        logout("download %s stopped: it took longer than %ld s", shown.c_str(), options.totalSeconds);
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
    else {
        const std::string text = std::string(format) + " (%s)";
        logout(text.c_str(), shown.c_str(), static_cast<int>(result.code), curl_easy_strerror(result.code));
    }
}

}  // namespace

bool initDownloadLibrary() { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }

void endDownloadLibrary() { curl_global_cleanup(); }

bool downloadUrlToFile(const std::string& url, const std::filesystem::path& destination,
                       const DownloadOptions& options, const std::atomic<bool>* stop)
{
    const TransferResult result = transfer(url, destination, options, stop);
    if (!result.stored)
        logFailure("download %s failed: %d", url, destination, options, result);
    return result.stored;
}

void downloadAndOpenThread(const std::string& url, const DispatchTargets& targets, const DownloadOptions& options,
                           const std::atomic<bool>& stop)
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
        logFailure("curl_easy_perform failed: %s, err:%d", url, destination, options, result);
        return;
    }
    if (!stop.load())
        openReceivedFile(destination, targets);
}

UrlDownloads::UrlDownloads(const DispatchTargets& targets, DownloadOptions options)
    : targets_(targets), options_(options)
{
}

UrlDownloads::~UrlDownloads() { stop(); }

size_t UrlDownloads::countOf(const std::vector<int64_t>& list, int64_t connection) const
{
    return static_cast<size_t>(std::count(list.begin(), list.end(), connection));
}

std::deque<UrlDownloads::Waiting>::iterator UrlDownloads::nextRunnable()
{
    return std::find_if(waiting_.begin(), waiting_.end(), [this](const Waiting& w) {
        return countOf(running_, w.connection) < kMaxRunningPerClient;
    });
}

bool UrlDownloads::submit(int64_t connection, std::string url)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_.load()) {
        logout("MsgOpenURL: shutting down, %s not downloaded", loggableUrl(url).c_str());
        return false;
    }
    if (waiting_.size() >= kMaxWaitingDownloads) {
        logout("MsgOpenURL: %zu downloads waiting, %s dropped", waiting_.size(), loggableUrl(url).c_str());
        return false;
    }
    const size_t mine = static_cast<size_t>(std::count_if(waiting_.begin(), waiting_.end(),
                                                          [&](const Waiting& w) { return w.connection == connection; }));
    if (mine >= kMaxWaitingPerClient) {
        logout("MsgOpenURL: client %lld has %zu downloads waiting, %s dropped", static_cast<long long>(connection),
               mine, loggableUrl(url).c_str());
        return false;
    }
    waiting_.push_back({connection, std::move(url)});
    size_t runnable = 0;
    std::vector<int64_t> planned = running_;
    for (const Waiting& w : waiting_) {
        if (countOf(planned, w.connection) < kMaxRunningPerClient) {
            planned.push_back(w.connection);
            ++runnable;
        }
    }
    if (runnable > idle_ && threads_.size() < kMaxRunningDownloads)
        threads_.emplace_back([this] { work(); });
    ready_.notify_all();
    return true;
}

void UrlDownloads::stop()
{
    std::vector<std::thread> ending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
        if (!waiting_.empty())
            logout("MsgOpenURL: %zu waiting downloads dropped at shutdown", waiting_.size());
        waiting_.clear();
        ending.swap(threads_);
    }
    ready_.notify_all();
    for (std::thread& t : ending)
        t.join();
}

void UrlDownloads::work()
{
    for (;;) {
        Waiting next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++idle_;
            ready_.wait(lock, [this] { return stopping_.load() || nextRunnable() != waiting_.end(); });
            --idle_;
            if (stopping_.load())
                return;
            auto it = nextRunnable();
            next = std::move(*it);
            waiting_.erase(it);
            running_.push_back(next.connection);
        }
        try {
            downloadAndOpenThread(next.url, targets_, options_, stopping_);
        } catch (const std::exception& e) {
            logout("MsgOpenURL: download ended by %s", e.what());
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_.erase(std::find(running_.begin(), running_.end(), next.connection));
        }
        ready_.notify_all();  // the client's next download may run now
    }
}
