#pragma once
// Downloads by libcurl into a file: http and https only (redirects are not
// followed), IPv4, a fresh connection each time, no signals, HTTP errors
// fail (no error page is stored). The body goes to an exclusive temporary
// name beside the destination and is renamed over it when complete; on any
// failure the temporary is removed and an existing destination stays.
//
// Threads: downloadUrlToFile on any thread; UrlDownloads runs its own
// download threads (at most kMaxRunningDownloads, kMaxWaitingDownloads
// waiting; submit from any thread, stop on the application thread).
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

struct DownloadOptions {
    long connectTimeoutSeconds = 10;
    // A transfer slower than kLowSpeedBytesPerSecond for this long is aborted.
    long stallSeconds = 30;
    // libcurl's own trace on standard error (DBG "on").
    bool verbose = false;
    // The largest body stored, bytes; a larger one (announced or received)
    // fails the download. 0: no cap.
    int64_t maxBytes = 0;
};
constexpr long kLowSpeedBytesPerSecond = 1024;

// The process-wide libcurl set-up: once at start-up, before any download, and
// its end at shutdown after the last one.
bool initDownloadLibrary();
void endDownloadLibrary();

// Downloads `url` (UTF-8) to `destination`. True when a non-empty body was
// stored. Failures are logged ("download %s failed: %d"). A raised `stop`
// aborts the transfer.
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
    static constexpr size_t kMaxWaitingDownloads = 16;  // further URLs are dropped and logged

    // `targets` outlives the downloads.
    UrlDownloads(const DispatchTargets& targets, DownloadOptions options);
    ~UrlDownloads();  // stops
    UrlDownloads(const UrlDownloads&) = delete;
    UrlDownloads& operator=(const UrlDownloads&) = delete;

    // Queues a download; false (logged) when the queue is full or stopped.
    bool submit(std::string url);
    // Aborts the running transfers, drops the waiting ones and joins the
    // threads; later submits are refused.
    void stop();

private:
    void work();

    const DispatchTargets& targets_;
    const DownloadOptions options_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> waiting_;  // mutex_
    size_t idle_ = 0;                  // threads waiting for a URL (mutex_)
    std::vector<std::thread> threads_; // mutex_
    std::atomic<bool> stopping_{false};
};
