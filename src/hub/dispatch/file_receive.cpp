#include "hub/dispatch/file_receive.h"

#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/received_names.h"
#include "hub/dispatch/temporary_file.h"
#include "platform/logger.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <unistd.h>

namespace {

std::string reasonOf(int error)
{
    if (error == ENOSPC)
        return "the disk is full";
    if (error == EDQUOT)
        return "the disk is full (the user's quota is used up)";
    return std::strerror(error);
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

}  // namespace

FileReceiveRecord::~FileReceiveRecord()
{
    discard("was left unfinished");
}

bool FileReceiveRecord::open(const std::filesystem::path& recvFolder, const std::string& clientName, int64_t size,
                             const std::string& expectedMd5)
{
    std::optional<std::string> name = plainFileName(clientName);
    if (!name) {
        logout("MsgFile: file name refused (%zu bytes)", clientName.size());
        return false;
    }
    if (size < 0) {
        logout("MsgFile: %s refused: the announced size %lld is negative", name->c_str(), static_cast<long long>(size));
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(recvFolder, ec);
    path_ = recvFolder / *name;
    fd_ = createTemporaryBeside(path_, temporary_);
    if (fd_ < 0) {
        logout("MsgFile: cannot create a file for %s: %s", path_.c_str(), reasonOf(errno).c_str());
        return false;
    }
    size_ = size;
    written_ = 0;
    expectedMd5_ = expectedMd5;
    md5_.reset();
    return true;
}

bool FileReceiveRecord::write(const char* data, size_t length)
{
    if (!isOpen())
        return false;
    if (static_cast<uint64_t>(length) > static_cast<uint64_t>(size_ - written_)) {
        discard("was sent " + std::to_string(length) + " bytes at " + std::to_string(written_) +
                " of the announced " + std::to_string(size_) + ": more than announced, the transfer failed");
        return false;
    }
    if (!expectedMd5_.empty())
        md5_.addData(QByteArrayView(data, static_cast<qsizetype>(length)));
    while (length > 0) {
        const ssize_t n = ::write(fd_, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failWriting(n < 0 ? errno : EIO);
            return false;
        }
        written_ += n;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void FileReceiveRecord::failWriting(int error)
{
    discard("could not be written at " + std::to_string(written_) + " of " + std::to_string(size_) +
            " bytes: " + reasonOf(error) + "; the transfer failed");
}

std::filesystem::path FileReceiveRecord::finish()
{
    if (!isOpen())
        return {};
    if (written_ != size_) {
        discard("ended at " + std::to_string(written_) + " of the announced " + std::to_string(size_) +
                " bytes; the transfer failed");
        return {};
    }
    if (!expectedMd5_.empty() && md5_.result().toHex().toStdString() != expectedMd5_) {
        discard("does not have the MD5 the client gave (" + expectedMd5_ + "); the transfer failed");
        return {};
    }
    const bool closed = closeFile();
    if (closed && std::rename(temporary_.c_str(), path_.c_str()) == 0)
        return path_;
    if (closed)
        logout("MsgFile: %s cannot take its name: %s; nothing is kept", path_.c_str(), std::strerror(errno));
    ::unlink(temporary_.c_str());
    return {};
}

void FileReceiveRecord::discard(const std::string& why)
{
    if (!isOpen())
        return;
    closeFile();
    ::unlink(temporary_.c_str());
    logout("MsgFile: %s %s; nothing is kept", path_.c_str(), why.c_str());
}

bool FileReceiveRecord::closeFile()
{
    logout("file len:%lld, write: %lld", static_cast<long long>(size_), static_cast<long long>(written_));
    // Linux releases the descriptor even when close reports an error.
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) {
        logout("MsgFile: closing %s failed: %s", path_.c_str(), reasonOf(errno).c_str());
        return false;
    }
    return true;
}

namespace {

using Records = std::map<FileReceiveKey, std::unique_ptr<FileReceiveRecord>>;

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

bool isGone(const ActionHandler& handler, ClientId client)
{
    const auto& gone = handler.goneFileClients;
    return client != 0 && std::find(gone.begin(), gone.end(), client) != gone.end();
}

// Why a new transfer cannot start now, or empty.
std::string refusal(ActionHandler& handler, ClientId client)
{
    if (const size_t own = countOf(handler.fileReceives, client); own >= kMaxReceivingFilesPerClient)
        return "this connection already sends " + std::to_string(own) + " files at once (at most " +
               std::to_string(kMaxReceivingFilesPerClient) + ")";
    if (handler.fileReceives.size() >= kMaxReceivingFilesInTotal)
        return std::to_string(handler.fileReceives.size()) + " files are being received at once (at most " +
               std::to_string(kMaxReceivingFilesInTotal) + ")";
    return {};
}

}  // namespace

FileBegin beginFileReceive(ActionHandler& handler, ClientId client, const std::filesystem::path& recvFolder,
                           const std::string& fileName, int64_t fileId, int64_t fileSize, const std::string& md5)
{
    MyMutexLocker lock(handler.fileLock);
    const FileReceiveKey key{client, fileId};
    if (isGone(handler, client)) {
        logout("MsgFile: begin of file id %lld refused: its connection has gone", static_cast<long long>(fileId));
        return FileBegin::failed;
    }
    if (auto known = handler.fileReceives.find(key); known != handler.fileReceives.end()) {
        known->second->discard("was replaced by a new begin of its file id");
        handler.fileReceives.erase(known);
    }
    if (const std::string why = refusal(handler, client); !why.empty()) {
        logout("MsgFile: begin of file id %lld refused: %s", static_cast<long long>(fileId), why.c_str());
        return FileBegin::refused;
    }
    auto record = std::make_unique<FileReceiveRecord>();
    if (!record->open(recvFolder, fileName, fileSize, md5Text(md5)))
        return FileBegin::failed;
    handler.fileReceives.emplace(key, std::move(record));
    return FileBegin::opened;
}

void writeFileChunk(ActionHandler& handler, ClientId client, int64_t fileId, const char* data, size_t length)
{
    MyMutexLocker lock(handler.fileLock);
    auto it = handler.fileReceives.find({client, fileId});
    if (it != handler.fileReceives.end() && !it->second->write(data, length))
        handler.fileReceives.erase(it);
}

void abortFileReceive(ActionHandler& handler, ClientId client, int64_t fileId)
{
    MyMutexLocker lock(handler.fileLock);
    auto it = handler.fileReceives.find({client, fileId});
    if (it == handler.fileReceives.end())
        return;
    it->second->discard("was aborted by the client");
    handler.fileReceives.erase(it);
}

std::filesystem::path finishFileReceive(ActionHandler& handler, ClientId client, int64_t fileId)
{
    MyMutexLocker lock(handler.fileLock);
    auto it = handler.fileReceives.find({client, fileId});
    if (it == handler.fileReceives.end())
        return {};
    std::filesystem::path path = it->second->finish();
    handler.fileReceives.erase(it);
    return path;
}

void closeAllFileReceives(ActionHandler& handler)
{
    MyMutexLocker lock(handler.fileLock);
    for (auto& [key, record] : handler.fileReceives)
        record->discard("was cut: the client activity ended");
    handler.fileReceives.clear();
}

void closeFileReceivesOf(ActionHandler& handler, ClientId client)
{
    MyMutexLocker lock(handler.fileLock);
    handler.goneFileClients[handler.nextGoneFileClient] = client;
    handler.nextGoneFileClient = (handler.nextGoneFileClient + 1) % handler.goneFileClients.size();
    auto& files = handler.fileReceives;
    for (auto it = firstOf(files, client); it != files.end() && it->first.client == client;) {
        it->second->discard("was cut: its connection went");
        it = files.erase(it);
    }
}
