#pragma once
// Files a client sends over its message connection ("MsgFile"): begin,
// chunks, finish or abort, one FileReceiveRecord per (connection, file id)
// in the action handler's file map. The files land in the documents folder's
// "Recv" (created on demand) under the plain name the client gave.
//
// Threads: the functions below run on the sending client's receive thread
// (closeAllFileReceives and closeFileReceivesOf also on the keep-alive or
// application thread) and hold the handler's fileLock while they touch the
// map or a record, the whole write of a chunk included.
#include "hub/net/server_event.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

class ActionHandler;

// One file being received. Not thread-safe: the map's lock guards it.
class FileReceiveRecord {
public:
    FileReceiveRecord() = default;
    ~FileReceiveRecord() { close(); }
    FileReceiveRecord(const FileReceiveRecord&) = delete;
    FileReceiveRecord& operator=(const FileReceiveRecord&) = delete;

    // Creates or truncates `recvFolder`/plain name. False (logged) when the
    // name is refused or the file cannot be created.
    bool open(const std::filesystem::path& recvFolder, const std::string& clientName, int64_t size);
    // Appends the bytes. A write that makes no progress marks the record
    // failed (logged) and drops the rest; a closed record ignores them.
    void write(const char* data, size_t length);
    // Logs "file len:%lld, write: %lld", closes the file; size and written
    // become 0. Nothing when closed.
    void close();

    const std::filesystem::path& path() const { return path_; }
    bool isOpen() const { return file_ != nullptr; }
    // A write or the close lost bytes: the file is not complete.
    bool failed() const { return failed_; }

private:
    std::FILE* file_ = nullptr;
    int64_t size_ = 0;     // "fileSize" announced by the client, bytes
    int64_t written_ = 0;  // bytes written so far
    std::filesystem::path path_;
    std::string name_;     // as the client gave it
    bool failed_ = false;
};

// Begin: a new key gets a record (kept only when it opens); a known key is
// closed and opened again with the new name and size. True when the file is
// open afterwards.
bool beginFileReceive(ActionHandler& handler, ClientId client, const std::filesystem::path& recvFolder,
                      const std::string& fileName, int64_t fileId, int64_t fileSize);
// A chunk for a known key; others are ignored.
void writeFileChunk(ActionHandler& handler, ClientId client, int64_t fileId, const char* data, size_t length);
// Closes the record; the partial file stays and the record stays in the map.
void abortFileReceive(ActionHandler& handler, ClientId client, int64_t fileId);
// Closes the record and returns the file to open: empty for an unknown key
// or a record that failed.
std::filesystem::path finishFileReceive(ActionHandler& handler, ClientId client, int64_t fileId);
// Closes and deletes every record.
void closeAllFileReceives(ActionHandler& handler);
// Closes and deletes the records of one connection (it went away).
void closeFileReceivesOf(ActionHandler& handler, ClientId client);
