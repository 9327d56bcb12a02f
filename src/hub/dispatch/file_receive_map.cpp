// The action handler's file map: begins within the shares, chunks, ends,
// the idle deadline and its thread. The map's lock is held for map work
// only; records do their disk work under their own lock, after it is let go.
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/file_receive.h"
#include "platform/logger.h"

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

void discardAll(Ended& ended)
{
    for (auto& [record, why] : ended)
        record->discard(why);
    ended.clear();
}

// 32 hex digits, in lower case; empty for anything else.
std::string md5Text(const std::string& text)
{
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

Records::iterator firstOf(Records& records, ClientId client)
{
    return records.lower_bound({client, std::numeric_limits<int64_t>::min()});
}

size_t countOf(Records& records, ClientId client)
{
    size_t count = 0;
    for (auto it = firstOf(records, client); it != records.end() && it->first.client == client; ++it)
        ++count;
    return count;
}

// Idle: no bytes written yet, or none within the progress window.
bool evictable(const ReceivingFile& file, int64_t nowMs, const FileReceiveLimits& limits)
{
    return !file.wroteBytes || nowMs - file.lastActiveMs >= limits.progressWindowMs;
}

// Under fileLock, the total being reached: the longest idle file of the
// address holding the most files, among the addresses that hold more than
// `address`; end() when there is none.
Records::iterator evictionFor(Records& files, uint32_t address, int64_t nowMs, const FileReceiveLimits& limits)
{
    std::map<uint32_t, size_t> held;
    for (const auto& [key, file] : files)
        ++held[file.address];
    const size_t mine = held[address];
    auto victim = files.end();
    for (auto it = files.begin(); it != files.end(); ++it) {
        const size_t theirs = held[it->second.address];
        if (theirs <= mine || !evictable(it->second, nowMs, limits))
            continue;
        if (victim == files.end()) {
            victim = it;
            continue;
        }
        const size_t best = held[victim->second.address];
        if (theirs > best || (theirs == best && it->second.lastActiveMs < victim->second.lastActiveMs))
            victim = it;
    }
    return victim;
}

std::string atOnce(size_t count, size_t limit)
{
    return std::to_string(count) + " files at once (at most " + std::to_string(limit) + ")";
}

// Under fileLock: empty when a begin of `client` at `address` may open now,
// else why it is refused. A file evicted for it goes to `ended`.
std::string makeRoom(ActionHandler& handler, ClientId client, uint32_t address, int64_t nowMs, Ended& ended)
{
    const FileReceiveLimits& limits = handler.fileLimits;
    Records& files = handler.fileReceives;
    if (const size_t own = countOf(files, client); own >= limits.perClient)
        return "this connection already sends " + atOnce(own, limits.perClient);
    size_t here = 0;
    for (const auto& [key, file] : files)
        here += file.address == address ? 1 : 0;
    if (here >= limits.perAddress)
        return "its address already sends " + atOnce(here, limits.perAddress);
    if (files.size() < limits.total)
        return {};
    auto victim = evictionFor(files, address, nowMs, limits);
    if (victim == files.end())
        return std::to_string(files.size()) + " files are being received at once (at most " +
               std::to_string(limits.total) + ") and none is idle at an address that holds more than this one";
    ended.emplace_back(victim->second.record, "was ended to make room: " + std::to_string(files.size()) +
                                                  " files were being received at once, most of them from its address, "
                                                  "and it was idle");
    files.erase(victim);
    return {};
}

// Under fileLock: erases `key` when it still holds `record`.
bool eraseIfHeld(Records& files, const FileReceiveKey& key, const std::shared_ptr<FileReceiveRecord>& record)
{
    auto it = files.find(key);
    if (it == files.end() || it->second.record != record)
        return false;
    files.erase(it);
    return true;
}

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
        auto connection = handler.connections.find(client);
        if (connection == handler.connections.end()) {
            listed = false;
        } else {
            if (auto known = handler.fileReceives.find(key); known != handler.fileReceives.end()) {
                ended.emplace_back(std::move(known->second.record), "was replaced by a new begin of its file id");
                handler.fileReceives.erase(known);
            }
            const int64_t now = fileClockMs();
            refusal = makeRoom(handler, client, connection->second, now, ended);
            if (refusal.empty())
                handler.fileReceives.emplace(key, ReceivingFile{record, connection->second, now, false});
        }
    }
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
    handler.fileDeadlines().wake();
    const bool opened = record->open(recvFolder, fileName, fileSize, md5Text(md5));
    bool held = false;
    {
        MyMutexLocker lock(handler.fileLock);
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
        it->second.lastActiveMs = fileClockMs();
        it->second.wroteBytes = true;
        record = it->second.record;
    }
    const bool written = record->write(data, length);
    MyMutexLocker lock(handler.fileLock);
    auto it = handler.fileReceives.find(key);
    if (it == handler.fileReceives.end() || it->second.record != record)
        return;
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
    std::shared_ptr<FileReceiveRecord> record = takeOut(handler, {client, fileId});
    return record ? record->finish() : std::filesystem::path();
}

void closeAllFileReceives(ActionHandler& handler)
{
    Ended ended;
    {
        MyMutexLocker lock(handler.fileLock);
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
            const int64_t due = it->second.lastActiveMs + idleEndMs;
            if (due > nowMs) {
                next = next < 0 ? due : std::min(next, due);
                ++it;
                continue;
            }
            ended.emplace_back(std::move(it->second.record),
                               "was ended: no bytes came for " + std::to_string(nowMs - it->second.lastActiveMs) +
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
        if (stopping_)
            return;
        ++wakes_;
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
        const uint64_t seen = wakes_;
        lock.unlock();
        const int64_t due = endIdleFileReceives(handler_, fileClockMs());
        lock.lock();
        auto woken = [&] { return stopping_ || wakes_ != seen; };
        if (due < 0)
            woken_.wait(lock, woken);
        else
            woken_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::milliseconds(due)), woken);
    }
}
