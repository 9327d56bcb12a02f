#pragma once
// Downloads by libcurl into a file: http and https only (redirects are not
// followed), IPv4, a fresh connection each time, no signals, HTTP errors
// fail (no error page is stored), every connection judged by the outbound
// rule (platform/outbound_policy.h), a size cap and a total time limit. The
// body goes to an exclusive temporary name beside the destination and is
// renamed over it when complete; on any failure the temporary is removed and
// an existing destination stays.
//
// Threads: downloadUrlToFile on any thread; UrlDownloads runs its own
// download threads (at most kMaxRunningDownloads, of them at most
// kMaxRunningPerClient for one client; kMaxWaitingDownloads waiting, at most
// kMaxWaitingPerClient of one client; submit from any thread, stop on the
// application thread).
#include "platform/outbound_policy.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct DispatchTargets;

constexpr int64_t kDefaultDownloadMaxBytes = int64_t(1024) * 1024 * 1024;
constexpr long kDefaultDownloadTotalSeconds = 1800;

struct DownloadOptions {
    long connectTimeoutSeconds = 10;
    // A transfer slower than kLowSpeedBytesPerSecond for this long is aborted.
    long stallSeconds = 30;
    // The whole transfer's limit, seconds, however fast it goes. 0: none.
    long totalSeconds = kDefaultDownloadTotalSeconds;
    // libcurl's own trace, into the log with credentials and cookies cut (DBG "on").
    bool verbose = false;
    // The largest body stored, bytes; a larger one (announced or received)
    // fails the download and leaves nothing. 0: no cap.
    int64_t maxBytes = kDefaultDownloadMaxBytes;
    // Where the transfer may connect to.
    OutboundPolicy policy;
};
constexpr long kLowSpeedBytesPerSecond = 1024;

// The process-wide libcurl set-up: once at start-up, before any download, and
// its end at shutdown after the last one.
bool initDownloadLibrary();
void endDownloadLibrary();

// Downloads `url` (UTF-8) to `destination`. True when a non-empty body was
// stored. Failures are logged with their reason (refused destination, cap
// reached, time limit, disk error, failed rename, HTTP status, libcurl's
// code). A raised `stop` aborts the transfer.
bool downloadUrlToFile(const std::string& url, const std::filesystem::path& destination,
                       const DownloadOptions& options = {}, const std::atomic<bool>* stop = nullptr);

// The download thread's work for one URL of "MsgOpenURL": the file named after
// the URL in the documents folder's "Recv", then opened by type.
void downloadAndOpenThread(const std::string& url, const DispatchTargets& targets, const DownloadOptions& options,
                           const std::atomic<bool>& stop);

// The bounded set of download threads behind "MsgOpenURL". Threads start on
// demand and stay until stop.
class UrlDownloads {
public:
    static constexpr size_t kMaxRunningDownloads = 4;
    static constexpr size_t kMaxRunningPerClient = 2;   // the others wait their turn
    static constexpr size_t kMaxWaitingDownloads = 16;  // further URLs are dropped and logged
    static constexpr size_t kMaxWaitingPerClient = 8;   // likewise

    // `targets` outlives the downloads.
    UrlDownloads(const DispatchTargets& targets, DownloadOptions options);
    ~UrlDownloads();  // stops
    UrlDownloads(const UrlDownloads&) = delete;
    UrlDownloads& operator=(const UrlDownloads&) = delete;

    // Queues a download for the client `connection`; false (logged) when the
    // queue, or the client's share of it, is full or the downloads stopped.
    bool submit(int64_t connection, std::string url);
    // Aborts the running transfers, drops the waiting ones and joins the
    // threads; later submits are refused.
    void stop();

private:
    struct Waiting {
        int64_t connection;
        std::string url;
    };
    void work();
    // The first waiting download whose client is below its running share
    // (mutex_); waiting_.end() when none.
    std::deque<Waiting>::iterator nextRunnable();
    size_t countOf(const std::vector<int64_t>& list, int64_t connection) const;

    const DispatchTargets& targets_;
    const DownloadOptions options_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Waiting> waiting_;      // mutex_
    std::vector<int64_t> running_;     // the client of each running download (mutex_)
    size_t idle_ = 0;                  // threads waiting for a URL (mutex_)
    std::vector<std::thread> threads_; // mutex_
    std::atomic<bool> stopping_{false};
};
