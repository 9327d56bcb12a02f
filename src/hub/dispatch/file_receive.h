#pragma once
// Files a client sends over its message connection ("MsgFile"): begin,
// chunks, finish or abort, one FileReceiveRecord per (connection, file id)
// in the action handler's file map. A file is written under a hidden
// temporary name in the documents folder's "Recv" (created on demand) and
// takes the plain name the client gave only when it is complete: exactly the
// announced size, and the MD5 the begin gave, if any. Every other end (an
// abort, a byte past the size, a write error, a full disk, no bytes for the
// idle deadline, an eviction, the connection going) removes the temporary
// and is logged; nothing appears under the name.
//
// Shares (FileReceiveLimits): files at once per connection, per peer address
// and in all, by ShareTable's rule. When the total is reached, a begin from
// an address that holds fewer files than the address holding the most ends
// that address's least useful file: one trickling below the progress floor
// first, then the slowest, then the one quiet the longest. At an address's
// share its own trickling file gives way. A refused begin is answered as a
// check of a file that is not here (the client may send it later). Time the
// hub made the connection wait for room counts neither as idle nor as slow.
//
// Threads: the functions below run on the sending client's receive thread
// (closeAllFileReceives and closeFileReceivesOf also on the keep-alive or
// application thread, endIdleFileReceives on the file deadline thread). They
// hold the handler's fileLock only while they touch the map; a record's disk
// work (create, write, close, rename, remove) runs under the record's own
// lock, so one client's disk never holds up another client's messages.
#include "hub/net/server_event.h"
#include "hub/net/share_limits.h"

#include <QCryptographicHash>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

class ActionHandler;

// The default shares (FileReceiveLimits, hub/net/share_limits.h).
constexpr size_t kMaxReceivingFilesPerClient = kFilesPerClient;
constexpr size_t kMaxReceivingFilesPerAddress = kFilesPerAddress;
constexpr size_t kMaxReceivingFilesInTotal = kFilesTotal;

// One file being received. Thread-safe: each operation runs under the
// record's own lock.
class FileReceiveRecord {
public:
    FileReceiveRecord() = default;
    ~FileReceiveRecord();  // an unfinished file is discarded (logged)
    FileReceiveRecord(const FileReceiveRecord&) = delete;
    FileReceiveRecord& operator=(const FileReceiveRecord&) = delete;

    // Whether a begin with this name and size can open at all; false
    // (logged) for a refused name or a negative size.
    static bool acceptable(const std::string& clientName, int64_t size);
    // Creates the temporary for `recvFolder`/plain name. `expectedMd5`: 32
    // lower-case hex digits, or empty for no check. False (logged) when the
    // name or size is refused or the temporary cannot be created.
    bool open(const std::filesystem::path& recvFolder, const std::string& clientName, int64_t size,
              const std::string& expectedMd5);
    // Appends the bytes. False when nothing is open or the transfer failed
    // (a byte past the announced size, a write error): the record is then
    // discarded (logged).
    bool write(const char* data, size_t length);
    // Closes the file and gives it its name when it is complete. Returns the
    // final path, or empty when the transfer failed (logged, nothing kept).
    std::filesystem::path finish();
    // Ends an unfinished transfer: logs "<name> <why>", closes the file and
    // removes the temporary. Nothing when not open.
    void discard(const std::string& why);

    bool isOpen() const;

private:
    bool closeFile();
    void failWriting(int error);
    void discardLocked(const std::string& why);

    mutable std::mutex lock_;
    int fd_ = -1;
    int64_t size_ = 0;     // "fileSize" announced by the client, bytes
    int64_t written_ = 0;  // bytes written so far
    std::filesystem::path path_;       // the final name
    std::filesystem::path temporary_;  // where the bytes go until then
    std::string expectedMd5_;          // empty: none given
    QCryptographicHash md5_{QCryptographicHash::Md5};  // of the bytes written, when one is expected
};

enum class FileBegin {
    opened,
    refused,  // a share is full: the client may send it again later
    failed,   // the name, the size, the temporary, or a connection not listed (logged)
};

// Begin: a new key gets a record (kept only when it opens); a known key's
// transfer is discarded and the key opened again with the new name and
// size. `md5` as the begin gave it: the file must have it when it is 32 hex
// digits; anything else is no MD5. Refused for a connection the handler
// does not list (not registered, or gone).
FileBegin beginFileReceive(ActionHandler& handler, ClientId client, const std::filesystem::path& recvFolder,
                           const std::string& fileName, int64_t fileId, int64_t fileSize, const std::string& md5);
// A chunk for a known key; others are ignored.
void writeFileChunk(ActionHandler& handler, ClientId client, int64_t fileId, const char* data, size_t length);
// Discards the transfer: nothing stays under its name.
void abortFileReceive(ActionHandler& handler, ClientId client, int64_t fileId);
// Ends the transfer and returns the file to open: empty for an unknown key
// or a transfer that failed.
std::filesystem::path finishFileReceive(ActionHandler& handler, ClientId client, int64_t fileId);
// Discards every transfer.
void closeAllFileReceives(ActionHandler& handler);
// Discards the transfers of one connection, which went away.
void closeFileReceivesOf(ActionHandler& handler, ClientId client);
// Ends the files idle for the handler's idleEndMs at `nowMs` (steady clock).
// Returns when the next one is due, -1 when no file is open.
int64_t endIdleFileReceives(ActionHandler& handler, int64_t nowMs);

// The handler's thread that ends idle files on time: asleep until the
// earliest deadline, started at the first begin, joined by its destructor.
class FileDeadlineWatch {
public:
    explicit FileDeadlineWatch(ActionHandler& handler) : handler_(handler) {}
    ~FileDeadlineWatch();
    FileDeadlineWatch(const FileDeadlineWatch&) = delete;
    FileDeadlineWatch& operator=(const FileDeadlineWatch&) = delete;

    // A file began: the thread looks at the deadlines again. Any thread.
    void wake();

private:
    void run();

    ActionHandler& handler_;
    std::mutex mutex_;
    std::condition_variable woken_;
    uint64_t wakes_ = 0;  // mutex_
    bool stopping_ = false;  // mutex_
    std::thread thread_;     // mutex_
};

// The steady clock in milliseconds, as the file map's times are kept.
int64_t fileClockMs();
