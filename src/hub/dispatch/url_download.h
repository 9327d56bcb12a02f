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
// download threads (at most kMaxRunningDownloads, shared per client and per
// address; kMaxWaitingDownloads waiting, likewise shared; submit and
// endClient from any thread, stop on the application thread).
#include "hub/net/share_limits.h"
#include "platform/outbound_policy.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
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
    // From slowGraceMs after its start on, a transfer must have averaged at
    // least minAverageBytesPerSecond of body since then, or it is ended: a
    // body that trickles in just above the stall floor does not hold a
    // download thread for the whole total limit. 0: no such rule.
    int64_t slowGraceMs = 30000;
    int64_t minAverageBytesPerSecond = 8192;
    // libcurl's own trace, into the log with credentials and cookies cut (DBG "on").
    bool verbose = false;
    // The largest body stored, bytes; a larger one (announced or received)
    // fails the download and leaves nothing. 0: no cap.
    int64_t maxBytes = kDefaultDownloadMaxBytes;
    // Where the transfer may connect to.
    OutboundPolicy policy;
};
constexpr long kLowSpeedBytesPerSecond = 1024;

// Ends a transfer from another thread; the reason goes into its log line
// ("download <url> stopped: <why>"). `why` is a literal. Any thread.
class DownloadStop {
public:
    void raise(const char* why)
    {
        const char* none = nullptr;
        why_.compare_exchange_strong(none, why);
    }
    bool raised() const { return why_.load() != nullptr; }
    const char* why() const { return why_.load(); }  // null while not raised

private:
    std::atomic<const char*> why_{nullptr};
};

// The process-wide libcurl set-up: once at start-up, before any download, and
// its end at shutdown after the last one.
bool initDownloadLibrary();
void endDownloadLibrary();

// Downloads `url` (UTF-8) to `destination`. True when a non-empty body was
// stored. Failures are logged with their reason (refused destination, cap
// reached, time limit, too slow, stall, no connection, disk error, failed
// rename, HTTP status, libcurl's code). A raised `stop` aborts the transfer.
bool downloadUrlToFile(const std::string& url, const std::filesystem::path& destination,
                       const DownloadOptions& options = {}, const DownloadStop* stop = nullptr);

// The download thread's work for one URL of "MsgOpenURL": the file named after
// the URL in the documents folder's "Recv", then opened by type (not when
// `stop` was raised).
void downloadAndOpenThread(const std::string& url, const DispatchTargets& targets, const DownloadOptions& options,
                           const DownloadStop& stop);

// The bounded set of download threads behind "MsgOpenURL". Threads start on
// demand and stay until stop. A download belongs to the connection that
// asked: its waiting and running downloads end when it leaves (endClient).
class UrlDownloads {
public:
    // The shares (hub/net/share_limits.h).
    static constexpr size_t kMaxRunningDownloads = kDownloadsRunningTotal;
    static constexpr size_t kMaxRunningPerClient = kDownloadsRunningPerClient;    // the others wait their turn
    static constexpr size_t kMaxRunningPerAddress = kDownloadsRunningPerAddress;  // likewise, per address
    static constexpr size_t kMaxWaitingDownloads = kDownloadsWaitingTotal;
    static constexpr size_t kMaxWaitingPerClient = kDownloadsWaitingPerClient;    // further URLs are dropped, logged
    static constexpr size_t kMaxWaitingPerAddress = kDownloadsWaitingPerAddress;  // likewise

    // `targets` outlives the downloads.
    UrlDownloads(const DispatchTargets& targets, DownloadOptions options);
    ~UrlDownloads();  // stops
    UrlDownloads(const UrlDownloads&) = delete;
    UrlDownloads& operator=(const UrlDownloads&) = delete;

    // Queues a download for the client `connection` at `address` (network
    // order), by ShareTable's rule: false (logged) when its client's or its
    // address's share of the waiting room is full, or the room is full and
    // no address holds more of it than this one, or the downloads stopped.
    // When the room is full, the newest waiting download of the address
    // holding the most makes room (logged).
    bool submit(int64_t connection, uint32_t address, std::string url);
    // The connection left: its waiting downloads are dropped and its running
    // ones aborted (logged). Any thread.
    void endClient(int64_t connection);
    // Aborts the running transfers, drops the waiting ones and joins the
    // threads; later submits are refused.
    void stop();

private:
    struct Waiting {
        int64_t connection;
        uint32_t address;
        std::string url;
    };
    struct Running {
        int64_t connection;
        uint32_t address;
        std::shared_ptr<DownloadStop> stop;
    };
    void work();
    // The waiting download to run next (mutex_): among those whose client
    // and address are below their running shares, the first of the address
    // running the fewest; waiting_.end() when none.
    std::deque<Waiting>::iterator nextRunnable();
    size_t runningOf(int64_t connection, uint32_t address, bool byAddress) const;
    // Whether a waiting download could start now that no thread is free for.
    bool threadWanted() const;
    // Whether a newcomer of `connection` at `address` may wait, by
    // ShareTable's rule; a waiting one that gives way is dropped (mutex_;
    // both logged).
    bool admitWaiting(int64_t connection, uint32_t address, const std::string& url);

    const DispatchTargets& targets_;
    const DownloadOptions options_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Waiting> waiting_;      // mutex_
    std::list<Running> running_;       // mutex_
    size_t idle_ = 0;                  // threads waiting for a URL (mutex_)
    std::vector<std::thread> threads_; // mutex_
    bool stopping_ = false;            // mutex_
};
