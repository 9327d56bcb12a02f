#include "hub/dispatch/file_receive.h"

#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/received_names.h"
#include "platform/logger.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

bool FileReceiveRecord::open(const std::filesystem::path& recvFolder, const std::string& clientName, int64_t size)
{
    path_.clear();  // a failed open leaves nothing for a finish to open
    std::optional<std::string> name = plainFileName(clientName);
    if (!name) {
        logout("MsgFile: file name refused (%zu bytes)", clientName.size());
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(recvFolder, ec);
    const std::filesystem::path path = recvFolder / *name;
    // "e": the descriptor is not inherited by programs we start.
    std::FILE* file = std::fopen(path.c_str(), "wb+e");
    if (!file) {
        logout("MsgFile: cannot create %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    file_ = file;
    path_ = path;
    name_ = clientName;
    size_ = size;
    written_ = 0;
    failed_ = false;
    return true;
}

void FileReceiveRecord::write(const char* data, size_t length)
{
    if (!file_)
        return;
    while (length > 0) {
        const size_t n = std::fwrite(data, 1, length, file_);
        if (n == 0) {
            if (!failed_)
                logout("MsgFile: writing %s failed: %s; the file is incomplete", path_.c_str(),
                       std::strerror(errno));
            failed_ = true;
            return;
        }
        written_ += static_cast<int64_t>(n);
        data += n;
        length -= n;
    }
}

void FileReceiveRecord::close()
{
    if (!file_)
        return;
    logout("file len:%lld, write: %lld", static_cast<long long>(size_), static_cast<long long>(written_));
    if (std::fclose(file_) != 0) {
        logout("MsgFile: closing %s failed: %s; the file is incomplete", path_.c_str(), std::strerror(errno));
        failed_ = true;
    }
    file_ = nullptr;
    size_ = 0;
    written_ = 0;
}

namespace {

FileReceiveRecord* find(ActionHandler& handler, ClientId client, int64_t fileId)
{
    auto it = handler.fileReceives.find({client, fileId});
    return it == handler.fileReceives.end() ? nullptr : it->second.get();
}

}  // namespace

bool beginFileReceive(ActionHandler& handler, ClientId client, const std::filesystem::path& recvFolder,
                      const std::string& fileName, int64_t fileId, int64_t fileSize)
{
    MyMutexLocker lock(handler.fileLock);
    if (FileReceiveRecord* known = find(handler, client, fileId)) {
        known->close();
        return known->open(recvFolder, fileName, fileSize);
    }
    auto record = std::make_unique<FileReceiveRecord>();
    if (!record->open(recvFolder, fileName, fileSize))
        return false;
    handler.fileReceives.emplace(FileReceiveKey{client, fileId}, std::move(record));
    return true;
}

void writeFileChunk(ActionHandler& handler, ClientId client, int64_t fileId, const char* data, size_t length)
{
    MyMutexLocker lock(handler.fileLock);
    if (FileReceiveRecord* record = find(handler, client, fileId))
        record->write(data, length);
}

void abortFileReceive(ActionHandler& handler, ClientId client, int64_t fileId)
{
    MyMutexLocker lock(handler.fileLock);
    if (FileReceiveRecord* record = find(handler, client, fileId))
        record->close();
}

std::filesystem::path finishFileReceive(ActionHandler& handler, ClientId client, int64_t fileId)
{
    MyMutexLocker lock(handler.fileLock);
    FileReceiveRecord* record = find(handler, client, fileId);
    if (!record)
        return {};
    record->close();
    if (record->path().empty())
        return {};
    if (record->failed()) {
        logout("MsgFile: %s is incomplete and is not opened", record->path().c_str());
        return {};
    }
    return record->path();
}

void closeAllFileReceives(ActionHandler& handler)
{
    MyMutexLocker lock(handler.fileLock);
    handler.fileReceives.clear();  // each record closes its file
}

void closeFileReceivesOf(ActionHandler& handler, ClientId client)
{
    MyMutexLocker lock(handler.fileLock);
    auto& files = handler.fileReceives;
    for (auto it = files.lower_bound({client, std::numeric_limits<int64_t>::min()}); it != files.end() && it->first.client == client;)
        it = files.erase(it);
}
