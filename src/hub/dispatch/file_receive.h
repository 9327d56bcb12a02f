#pragma once
// Files a client sends over its message connection ("MsgFile"): begin,
// chunks, finish or abort, one FileReceiveRecord per (connection, file id)
// in the action handler's file map. A file is written under a hidden
// temporary name in the documents folder's "Recv" (created on demand) and
// takes the plain name the client gave only when it is complete: exactly the
// announced size, and the MD5 the begin gave, if any. Every other end (an
// abort, a byte past the size, a write error, a full disk, the connection
// going) removes the temporary and is logged; nothing appears under the name.
//
// Threads: the functions below run on the sending client's receive thread
// (closeAllFileReceives and closeFileReceivesOf also on the keep-alive or
// application thread) and hold the handler's fileLock while they touch the
// map or a record, the whole write of a chunk included.
#include "hub/net/server_event.h"

#include <QCryptographicHash>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

class ActionHandler;

// Files received at once, each holding a descriptor and a temporary: per
// connection, and over all connections together. A begin past either is refused.
constexpr size_t kMaxReceivingFilesPerClient = 8;
constexpr size_t kMaxReceivingFilesInTotal = 128;

// One file being received. Not thread-safe: the map's lock guards it.
class FileReceiveRecord {
public:
    FileReceiveRecord() = default;
    ~FileReceiveRecord();  // an unfinished file is discarded (logged)
    FileReceiveRecord(const FileReceiveRecord&) = delete;
    FileReceiveRecord& operator=(const FileReceiveRecord&) = delete;

    // Creates the temporary for `recvFolder`/plain name. `expectedMd5`: 32
    // lower-case hex digits, or empty for no check. False (logged) when the
    // name or size is refused or the temporary cannot be created.
    bool open(const std::filesystem::path& recvFolder, const std::string& clientName, int64_t size,
              const std::string& expectedMd5);
    // Appends the bytes. False when the transfer failed (a byte past the
    // announced size, a write error): the record is then discarded (logged).
    bool write(const char* data, size_t length);
    // Closes the file and gives it its name when it is complete. Returns the
    // final path, or empty when the transfer failed (logged, nothing kept).
    std::filesystem::path finish();
    // Ends an unfinished transfer: logs "<name> <why>", closes the file and
    // removes the temporary. Nothing when not open.
    void discard(const std::string& why);

    bool isOpen() const { return fd_ >= 0; }
    const std::filesystem::path& path() const { return path_; }  // the final name

private:
    // Logs "file len:%lld, write: %lld" and closes the descriptor; false when
    // the close reported an error (logged).
    bool closeFile();
    void failWriting(int error);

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
    refused,  // too many files at once: the client may send it again later
    failed,   // the name, the size or the temporary (logged)
};

// Begin: a new key gets a record (kept only when it opens); a known key's
// transfer is discarded and the key opened again with the new name and
// size. `md5` as the begin gave it: the file must have it when it is 32 hex
// digits; anything else is no MD5.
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
// Discards the transfers of one connection, which went away; a begin of it
// still being dispatched is refused afterwards.
void closeFileReceivesOf(ActionHandler& handler, ClientId client);
