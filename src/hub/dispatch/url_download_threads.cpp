// UrlDownloads: the download threads behind "MsgOpenURL", their waiting
// room and the shares of it per client and per address.
#include "hub/dispatch/url_download.h"

#include "hub/dispatch/received_names.h"
#include "hub/net/share_table.h"
#include "platform/logger.h"
#include "platform/quendra.h"

#include <algorithm>
#include <map>

namespace {

// The two reasons handed to DownloadStop::raise(): endClient() gives the first, stop() the second.
constexpr char kClientLeft[] = "its client left";
constexpr char kShuttingDown[] = "shutting down";

}  // namespace

// No thread starts here; submit() starts them one at a time as downloads need them.
UrlDownloads::UrlDownloads(const DispatchTargets& targets, DownloadOptions options)
    : targets_(targets), options_(options)
{
}

// The download threads use this object's queue, mutex and targets, so they must be joined before
// its members go away.
UrlDownloads::~UrlDownloads() { stop(); }

// Scans running_ on each call, so the caller must hold mutex_. An entry still counts after its
// stop was raised, until its own thread removes it.
size_t UrlDownloads::runningOf(int64_t connection, uint32_t address, bool byAddress) const
{
    return static_cast<size_t>(std::count_if(running_.begin(), running_.end(), [&](const Running& r) {
        return byAddress ? r.address == address : r.connection == connection;
    }));
}

// Among the waiting downloads whose client and address both have room, picks the one whose address
// has the fewest running; the strict comparison keeps the earlier one on a tie. With one running
// at address A and none at B, a queue of A, B yields B. Returns end() when nothing may start. The
// caller must hold mutex_, and the iterator is good only until waiting_ changes.
std::deque<UrlDownloads::Waiting>::iterator UrlDownloads::nextRunnable()
{
    auto best = waiting_.end();
    size_t bestRunning = 0;
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        const size_t atAddress = runningOf(it->connection, it->address, true);
        if (runningOf(it->connection, it->address, false) >= kMaxRunningPerClient || atAddress >= kMaxRunningPerAddress)
            continue;
        if (best == waiting_.end() || atAddress < bestRunning) {
            best = it;
            bestRunning = atAddress;
        }
    }
    return best;
}

bool UrlDownloads::threadWanted() const
{
    // Plans the starts the idle threads would make, then asks whether one more could start.
    std::vector<Running> planned(running_.begin(), running_.end());
    // A thread that was notified but has not yet taken the lock still counts in idle_, and its
    // download is still in waiting_, so the two sides agree. With two runnable downloads and one
    // idle thread, 2 > 1 asks for another thread.
    size_t runnable = 0;
    for (const Waiting& w : waiting_) {
        const auto of = [&](bool byAddress) {
            return static_cast<size_t>(std::count_if(planned.begin(), planned.end(), [&](const Running& r) {
                return byAddress ? r.address == w.address : r.connection == w.connection;
            }));
        };
        if (of(false) < kMaxRunningPerClient && of(true) < kMaxRunningPerAddress) {
            // The planned entry needs no stop object: it lives only in this local copy and is
            // there to be counted.
            planned.push_back({w.connection, w.address, nullptr});
            ++runnable;
        }
    }
    // Threads stay in threads_ while idle, and each runs one download at a time, so this size
    // limit also caps the downloads running at once.
    return runnable > idle_ && threads_.size() < kMaxRunningDownloads;
}

bool UrlDownloads::admitWaiting(int64_t connection, uint32_t address, const std::string& url)
{
    // The table is rebuilt from waiting_ in queue order with no entry skipped, because a.evict is
    // used below as an index into waiting_.
    ShareTable table({kMaxWaitingPerClient, kMaxWaitingPerAddress, kMaxWaitingDownloads});
    int64_t order = 0;
    for (const Waiting& w : waiting_) {
        ShareHolding h;
        h.client = w.connection;
        h.address = w.address;
        // None has moved a byte yet: the newest waiting goes first, as the
        // one its client asked for last.
        h.quietSinceMs = -(order++);
        table.add(h);
    }
    const ShareAdmission a = table.admit(connection, address);
    if (!a.admitted) {
        // The table only says no; the reason for the log is worked out here, the client's own
        // limit first, then the address's, then the total.
        if (table.ofClient(connection) >= kMaxWaitingPerClient)
            logout("MsgOpenURL: client %lld has %zu downloads waiting, %s dropped", static_cast<long long>(connection),
                   table.ofClient(connection), loggableUrl(url).c_str());
        else if (table.ofAddress(address) >= kMaxWaitingPerAddress)
            logout("MsgOpenURL: %s has %zu downloads waiting, %s dropped", quendra::ip2string(address).c_str(),
                   table.ofAddress(address), loggableUrl(url).c_str());
        else
            logout("MsgOpenURL: %zu downloads waiting, %s dropped", waiting_.size(), loggableUrl(url).c_str());
        return false;
    }
    if (a.evict >= 0) {
        // A reference into the queue, so the log line must come before the erase. The size it
        // prints still includes the dropped download.
        const Waiting& gone = waiting_[size_t(a.evict)];
        logout("MsgOpenURL: %zu downloads waiting, %zu of them from %s: %s dropped to make room", waiting_.size(),
               table.ofAddress(gone.address), quendra::ip2string(gone.address).c_str(), loggableUrl(gone.url).c_str());
        waiting_.erase(waiting_.begin() + a.evict);
    }
    return true;
}

bool UrlDownloads::submit(int64_t connection, uint32_t address, std::string url)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
        logout("MsgOpenURL: shutting down, %s not downloaded", loggableUrl(url).c_str());
        return false;
    }
    // Admission runs before the push, so the table holds only the other downloads, and one of them
    // may already have been evicted to make room.
    if (!admitWaiting(connection, address, url))
        return false;
    waiting_.push_back({connection, address, std::move(url)});
    // Asked after the push so that the new download is counted. A thread started here blocks on
    // mutex_ until submit() returns.
    if (threadWanted())
        threads_.emplace_back([this] { work(); });
    ready_.notify_all();
    return true;
}

void UrlDownloads::endClient(int64_t connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto before = waiting_.size();
    std::erase_if(waiting_, [&](const Waiting& w) { return w.connection == connection; });
    size_t aborted = 0;
    // Running downloads are only told to stop. Their entries stay in running_, and keep using the
    // address's share, until work() erases them.
    for (Running& r : running_)
        if (r.connection == connection) {
            r.stop->raise(kClientLeft);
            ++aborted;
        }
    if (before != waiting_.size() || aborted)
        logout("MsgOpenURL: client %lld left: %zu waiting downloads dropped, %zu running ones stopped",
               static_cast<long long>(connection), before - waiting_.size(), aborted);
}

void UrlDownloads::stop()
{
    std::vector<std::thread> ending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        if (!waiting_.empty())
            logout("MsgOpenURL: %zu waiting downloads dropped at shutdown", waiting_.size());
        waiting_.clear();
        for (Running& r : running_)
            r.stop->raise(kShuttingDown);
        // Taken out under the lock, after stopping_ is set, so no submit() can add a thread that
        // would miss the join. A second call finds the list empty and joins nothing.
        ending.swap(threads_);
    }
    ready_.notify_all();
    // Joined without the lock, since each thread needs mutex_ to remove its entry and to see
    // stopping_.
    for (std::thread& t : ending)
        t.join();
}

void UrlDownloads::work()
{
    for (;;) {
        std::string url;
        // A list iterator stays valid while other threads insert and erase their own entries.
        std::list<Running>::iterator mine;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++idle_;
            // The predicate is tested before sleeping, so a new thread takes its download at once
            // even if the notification came earlier.
            ready_.wait(lock, [this] { return stopping_ || nextRunnable() != waiting_.end(); });
            --idle_;
            if (stopping_)
                return;
            // The lock has been held since the predicate was true, so this finds an entry and not
            // end().
            auto next = nextRunnable();
            url = std::move(next->url);
            // Must come before the erase, which invalidates next. Both happen under one lock, so
            // other threads see the download as either waiting or running.
            mine = running_.insert(running_.end(), {next->connection, next->address, std::make_shared<DownloadStop>()});
            waiting_.erase(next);
        }
        try {
            // Runs without the lock so that others can submit, start and stop downloads meanwhile.
            // Only this thread erases mine, so the stop object outlives the call.
            downloadAndOpenThread(url, targets_, options_, *mine->stop);
        } catch (const std::exception& e) {
            logout("MsgOpenURL: download of %s ended by %s", loggableUrl(url).c_str(), e.what());
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_.erase(mine);
        }
        ready_.notify_all();  // the client's next download may run now
    }
}
