// The action handler's file map: begins within the shares, chunks, ends,
// the idle deadline and its thread. The map's lock is held for map work
// only; records do their disk work under their own lock, after it is let go.
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/file_receive.h"
#include "hub/net/share_table.h"
#include "platform/logger.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Records = std::map<FileReceiveKey, ReceivingFile>;
// Records taken out of the map, to be discarded once the lock is let go,
// each with the reason its log line gives.
using Ended = std::vector<std::pair<std::shared_ptr<FileReceiveRecord>, std::string>>;

// Call it without fileLock: discard waits for the record's own lock, which a chunk may hold during
// a disk write. A record that has already ended is passed over silently.
void discardAll(Ended& ended)
{
    for (auto& [record, why] : ended)
        record->discard(why);
    ended.clear();
}

// 32 hex digits, in lower case; empty for anything else.
std::string md5Text(const std::string& text)
{
    // Checked first, so the loop below has just the digits left to test.
    if (text.size() != 32)
        return {};
    std::string lower = text;
    for (char& c : lower) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// Relies on keys being ordered by client first and file id second. The result may be another
// client's entry or end(), so the caller has to check it.
Records::iterator firstOf(Records& records, ClientId client)
{
    return records.lower_bound({client, std::numeric_limits<int64_t>::min()});
}

// Under fileLock: ms since the file last made progress at `nowMs`, a wait
// of its connection for room in the hub counted as progress (0 while it
// waits).
int64_t quietMs(const ReceivingFile& file, ClientId client, int64_t nowMs, const FileReceiveLimits& limits)
{
    int64_t quiet = nowMs - file.lastActiveMs;
    // A negative answer means there is no wait to count. With the last chunk 6000 ms ago and a
    // wait that ended 1500 ms ago, the file has been quiet for 1500 ms.
    if (limits.msSinceRoomWait)
        if (const int64_t sinceWait = limits.msSinceRoomWait(client); sinceWait >= 0)
            quiet = std::min(quiet, sinceWait);
    return quiet;
}

// Under fileLock: what the file is to the share table.
ShareHolding holdingOf(const FileReceiveKey& key, const ReceivingFile& file, int64_t nowMs,
                       const FileReceiveLimits& limits)
{
    const int64_t window = limits.progressWindowMs;
    // The rate and the floor test below use the same span, the shorter of the two windows.
    const int64_t span = std::min<int64_t>(window, kProgressWindowMs);
    const int64_t quiet = quietMs(file, key.client, nowMs, limits);
    ShareHolding h;
    h.client = key.client;
    h.address = file.address;
    h.bytesPerSecond = file.written.bytesPerSecond(nowMs, span);
    // A wait for room restarts the window: the hub held the bytes back.
    const bool heldBack = quiet < nowMs - file.lastActiveMs && quiet < window;
    // A file younger than the window is not judged yet, however slow it is.
    h.trickling = !heldBack && nowMs - file.begunMs >= window &&
                  file.written.below(limits.progressFloorBytesPerSecond, nowMs, span);
    // Turned from a duration into a point in time: the smaller the value, the longer the file has
    // been quiet.
    h.quietSinceMs = nowMs - quiet;
    return h;
}

// Under fileLock: empty when a begin of `client` at `address` may open now,
// else why it is refused. A file ended for it goes to `ended`.
std::string makeRoom(ActionHandler& handler, ClientId client, uint32_t address, int64_t nowMs, Ended& ended)
{
    const FileReceiveLimits& limits = handler.fileLimits;
    Records& files = handler.fileReceives;
    ShareTable table({limits.perClient, limits.perAddress, limits.total});
    // Runs parallel to the table: the index in a.evict counts the holdings in the order they were
    // added. The iterators hold because the map does not change until the erase below.
    std::vector<Records::iterator> listed;
    for (auto it = files.begin(); it != files.end(); ++it) {
        table.add(holdingOf(it->first, it->second, nowMs, limits));
        listed.push_back(it);
    }
    const ShareAdmission a = table.admit(client, address);
    const auto atOnce = [](size_t count, size_t limit) {
        return std::to_string(count) + " files at once (at most " + std::to_string(limit) + ")";
    };
    // The narrowest share is tested first, so a begin that exceeds several is refused with the
    // reason closest to the client.
    if (!a.admitted && table.ofClient(client) >= limits.perClient)
        return "this connection already sends " + atOnce(table.ofClient(client), limits.perClient);
    if (!a.admitted && table.ofAddress(address) >= limits.perAddress)
        return "its address already sends " + atOnce(table.ofAddress(address), limits.perAddress);
    if (!a.admitted)
        return std::to_string(files.size()) + " files are being received at once: " + a.why;
    // A negative index means there is room without ending a file. Otherwise the record is copied
    // to `ended` before the erase, which keeps it alive until it is discarded outside the lock.
    if (a.evict >= 0) {
        auto victim = listed[size_t(a.evict)];
        ended.emplace_back(victim->second.record, "was ended to make room: " + a.why);
        files.erase(victim);
    }
    return {};
}

// Under fileLock: erases `key` when it still holds `record`.
bool eraseIfHeld(Records& files, const FileReceiveKey& key, const std::shared_ptr<FileReceiveRecord>& record)
{
    // The record is compared as well as the key, because a newer begin may have put its own record
    // under the same file id while the lock was let go.
    auto it = files.find(key);
    if (it == files.end() || it->second.record != record)
        return false;
    files.erase(it);
    return true;
}

// Whoever takes the record out is the one to end it: another caller gets null for the key, and a
// later chunk finds nothing.
std::shared_ptr<FileReceiveRecord> takeOut(ActionHandler& handler, const FileReceiveKey& key)
{
    MyMutexLocker lock(handler.fileLock);
    auto it = handler.fileReceives.find(key);
    if (it == handler.fileReceives.end())
        return nullptr;
    std::shared_ptr<FileReceiveRecord> record = std::move(it->second.record);
    handler.fileReceives.erase(it);
    return record;
}

}  // namespace

// Must stay on steady_clock: FileDeadlineWatch::run turns these milliseconds back into a time
// point of that clock.
int64_t fileClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

FileBegin beginFileReceive(ActionHandler& handler, ClientId client, const std::filesystem::path& recvFolder,
                           const std::string& fileName, int64_t fileId, int64_t fileSize, const std::string& md5)
{
    const FileReceiveKey key{client, fileId};
    // Checked first: a begin that cannot open takes no one's room (it still
    // ends the transfer its file id had).
    if (!FileReceiveRecord::acceptable(fileName, fileSize)) {
        if (std::shared_ptr<FileReceiveRecord> replaced = takeOut(handler, key))
            replaced->discard("was replaced by a new begin of its file id");
        return FileBegin::failed;
    }
    auto record = std::make_shared<FileReceiveRecord>();
    Ended ended;
    std::string refusal;
    bool listed = true;
    {
        MyMutexLocker lock(handler.fileLock);
        // Looked up under the same lock under which closeFileReceivesOf erases the connection, so
        // no file can be listed for a connection after its files were cut.
        auto connection = handler.connections.find(client);
        if (connection == handler.connections.end()) {
            listed = false;
        } else {
            // Taken out before makeRoom counts, so a transfer that is begun again does not compete
            // with itself for a share. It is ended even if the new begin is then refused.
            if (auto known = handler.fileReceives.find(key); known != handler.fileReceives.end()) {
                ended.emplace_back(std::move(known->second.record), "was replaced by a new begin of its file id");
                handler.fileReceives.erase(known);
            }
            const int64_t now = fileClockMs();
            refusal = makeRoom(handler, client, connection->second, now, ended);
            // Listed before the temporary exists, so that begins on other threads already count it
            // while the disk work runs without fileLock.
            if (refusal.empty())
                handler.fileReceives.emplace(key, ReceivingFile{record, connection->second, now, false, now, {}});
        }
    }
    // Runs before the new record opens and on the refusing paths too, since the old records have
    // already left the map.
    discardAll(ended);
    if (!listed) {
        logout("MsgFile: begin of file id %lld refused: its connection is not registered or has gone",
               static_cast<long long>(fileId));
        return FileBegin::failed;
    }
    if (!refusal.empty()) {
        logout("MsgFile: begin of file id %lld refused: %s", static_cast<long long>(fileId), refusal.c_str());
        return FileBegin::refused;
    }
    // The entry has a deadline from the moment it is listed, so the watch is told before the file
    // is created.
    handler.fileDeadlines().wake();
    const bool opened = record->open(recvFolder, fileName, fileSize, md5Text(md5));
    bool held = false;
    {
        MyMutexLocker lock(handler.fileLock);
        // The lock was let go during the creation, so the entry may be gone or belong to a newer
        // begin. A failed open removes its own entry and leaves another's alone.
        held = opened ? handler.fileReceives.count(key) && handler.fileReceives.at(key).record == record
                      : eraseIfHeld(handler.fileReceives, key, record);
    }
    if (!opened)
        return FileBegin::failed;
    if (!held) {
        // Taken out while it was being created (its connection's files or
        // every file ended, or it was evicted).
        record->discard("was ended while it was being created");
        return FileBegin::failed;
    }
    return FileBegin::opened;
}

void writeFileChunk(ActionHandler& handler, ClientId client, int64_t fileId, const char* data, size_t length)
{
    const FileReceiveKey key{client, fileId};
    std::shared_ptr<FileReceiveRecord> record;
    {
        MyMutexLocker lock(handler.fileLock);
        auto it = handler.fileReceives.find(key);
        if (it == handler.fileReceives.end())
            return;
        // Set before the write and again after it, so that the time a slow disk takes is not added
        // to the time since the previous chunk.
        it->second.lastActiveMs = fileClockMs();
        it->second.wroteBytes = true;
        it->second.written.add(length, it->second.lastActiveMs);
        record = it->second.record;
    }
    // The local shared_ptr keeps the record alive if another thread takes it out of the map
    // meanwhile. If that thread discards it first, write finds it closed and returns false.
    const bool written = record->write(data, length);
    MyMutexLocker lock(handler.fileLock);
    // Searched again, because the earlier iterator may have been erased while the lock was let go.
    auto it = handler.fileReceives.find(key);
    if (it == handler.fileReceives.end() || it->second.record != record)
        return;
    // On false the record has already closed and removed its file, so just the map entry is left
    // to erase.
    if (written)
        it->second.lastActiveMs = fileClockMs();
    else
        handler.fileReceives.erase(it);
}

void abortFileReceive(ActionHandler& handler, ClientId client, int64_t fileId)
{
    if (std::shared_ptr<FileReceiveRecord> record = takeOut(handler, {client, fileId}))
        record->discard("was aborted by the client");
}

std::filesystem::path finishFileReceive(ActionHandler& handler, ClientId client, int64_t fileId)
{
    // Out of the map first, so neither the idle deadline nor an eviction can pick the file while
    // it is being completed, and its share is free at once.
    std::shared_ptr<FileReceiveRecord> record = takeOut(handler, {client, fileId});
    return record ? record->finish() : std::filesystem::path();
}

void closeAllFileReceives(ActionHandler& handler)
{
    Ended ended;
    {
        MyMutexLocker lock(handler.fileLock);
        // Leaves null records in the map for a moment, which no other thread sees because the
        // clear follows under the same lock.
        for (auto& [key, file] : handler.fileReceives)
            ended.emplace_back(std::move(file.record), "was cut: the client activity ended");
        handler.fileReceives.clear();
    }
    discardAll(ended);
}

void closeFileReceivesOf(ActionHandler& handler, ClientId client)
{
    Ended ended;
    {
        MyMutexLocker lock(handler.fileLock);
        // Erased together with the files, so a begin still under way on another thread is refused
        // from here on.
        handler.connections.erase(client);
        Records& files = handler.fileReceives;
        for (auto it = firstOf(files, client); it != files.end() && it->first.client == client;) {
            ended.emplace_back(std::move(it->second.record), "was cut: its connection went");
            it = files.erase(it);
        }
    }
    discardAll(ended);
}

int64_t endIdleFileReceives(ActionHandler& handler, int64_t nowMs)
{
    Ended ended;
    int64_t next = -1;
    {
        MyMutexLocker lock(handler.fileLock);
        const int64_t idleEndMs = handler.fileLimits.idleEndMs;
        Records& files = handler.fileReceives;
        for (auto it = files.begin(); it != files.end();) {
            const int64_t quiet = quietMs(it->second, it->first.client, nowMs, handler.fileLimits);
            // At nowMs 50000 with idleEndMs 60000, a file quiet for 20000 ms is due at 90000 and
            // stays; one quiet for 60000 ms is due at 50000, which is not later than now, and
            // ends.
            const int64_t due = nowMs - quiet + idleEndMs;
            if (due > nowMs) {
                next = next < 0 ? due : std::min(next, due);
                ++it;
                continue;
            }
            ended.emplace_back(std::move(it->second.record),
                               "was ended: no bytes came for " + std::to_string(quiet) +
                                   " ms (at most " + std::to_string(idleEndMs) + ")");
            it = files.erase(it);
        }
    }
    discardAll(ended);
    return next;
}

FileDeadlineWatch::~FileDeadlineWatch()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so that run cannot test the flag, miss the notification and then
        // sleep on. The join comes after the lock is let go, since run needs the mutex to leave
        // its loop.
        stopping_ = true;
    }
    woken_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void FileDeadlineWatch::wake()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A thread started after the stop might have nobody left to join it.
        if (stopping_)
            return;
        ++wakes_;
        // A new thread looks at the deadlines before it first sleeps, so it needs no notification.
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
            return;
        }
    }
    woken_.notify_all();
}

void FileDeadlineWatch::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // Remembered before the unlock: a wake during the scan changes the count, so the wait
        // below returns at once and the new file's deadline is not slept past.
        const uint64_t seen = wakes_;
        // Let go because the scan takes fileLock and may remove files; a begin calling wake would
        // otherwise wait for that disk work.
        lock.unlock();
        const int64_t due = endIdleFileReceives(handler_, fileClockMs());
        lock.lock();
        auto woken = [&] { return stopping_ || wakes_ != seen; };
        // With no file open there is no deadline, so it sleeps until a wake or the stop. Chunks do
        // not wake it: a deadline they moved is found by the next scan, which then sleeps again.
        if (due < 0)
            woken_.wait(lock, woken);
        else
            woken_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::milliseconds(due)), woken);
    }
}
