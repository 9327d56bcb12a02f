// FileReceiveRecord: one file being received, under its own lock.
#include "hub/dispatch/file_receive.h"

#include "hub/dispatch/received_names.h"
#include "hub/dispatch/temporary_file.h"
#include "platform/logger.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Gives a full disk or used-up quota its own wording for the log; other error numbers get the
// system's text.
std::string reasonOf(int error)
{
    if (error == ENOSPC)
        return "the disk is full";
    if (error == EDQUOT)
        return "the disk is full (the user's quota is used up)";
    return std::strerror(error);
}

}  // namespace

FileReceiveRecord::~FileReceiveRecord()
{
    // Does nothing after a finish, a failed transfer or an open that failed, because fd_ is -1
    // then.
    discard("was left unfinished");
}

bool FileReceiveRecord::isOpen() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return fd_ >= 0;
}

bool FileReceiveRecord::acceptable(const std::string& clientName, int64_t size)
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
    return true;
}

bool FileReceiveRecord::open(const std::filesystem::path& recvFolder, const std::string& clientName, int64_t size,
                             const std::string& expectedMd5)
{
    std::optional<std::string> name = plainFileName(clientName);
    // Calls acceptable again to log the reason; its tests are the same as these, so the result
    // here is false.
    if (!name || size < 0)
        return acceptable(clientName, size);
    std::lock_guard<std::mutex> lock(lock_);
    std::error_code ec;
    // A failure here is not reported by itself: it shows when the temporary cannot be created in
    // the folder.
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
    std::lock_guard<std::mutex> lock(lock_);
    if (fd_ < 0)
        return false;
    // Subtracting keeps the test free of overflow: written_ stays within 0 and size_, so the cast
    // is sound. With 900 of 1000 bytes written, a chunk of 100 passes and one of 101 ends the
    // transfer.
    if (static_cast<uint64_t>(length) > static_cast<uint64_t>(size_ - written_)) {
        discardLocked("was sent " + std::to_string(length) + " bytes at " + std::to_string(written_) +
                      " of the announced " + std::to_string(size_) + ": more than announced, the transfer failed");
        return false;
    }
    // Hashing before the bytes reach the disk does no harm: a failed write discards the file, so
    // its hash is not looked at.
    if (!expectedMd5_.empty())
        md5_.addData(QByteArrayView(data, static_cast<qsizetype>(length)));
    while (length > 0) {
        const ssize_t n = ::write(fd_, data, length);
        // An interrupted write took no bytes and is tried again; a short one advances data and
        // length, and the loop writes the rest.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO stands in for it.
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
    discardLocked("could not be written at " + std::to_string(written_) + " of " + std::to_string(size_) +
                  " bytes: " + reasonOf(error) + "; the transfer failed");
}

std::filesystem::path FileReceiveRecord::finish()
{
    std::lock_guard<std::mutex> lock(lock_);
    if (fd_ < 0)
        return {};
    // Can only mean too few bytes, since write refuses any excess. A file announced with size 0 is
    // complete without a chunk.
    if (written_ != size_) {
        discardLocked("ended at " + std::to_string(written_) + " of the announced " + std::to_string(size_) +
                      " bytes; the transfer failed");
        return {};
    }
    // toHex gives lower-case digits, so an expected MD5 with upper-case ones would not match.
    if (!expectedMd5_.empty() && md5_.result().toHex().toStdString() != expectedMd5_) {
        discardLocked("does not have the MD5 the client gave (" + expectedMd5_ + "); the transfer failed");
        return {};
    }
    // Closed before the rename, so that an error reported by close keeps the file from taking its
    // name. The rename replaces a file that already has that name.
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
    std::lock_guard<std::mutex> lock(lock_);
    discardLocked(why);
}

// The caller holds lock_. The mutex is not recursive, so write and finish must come here and not
// call discard.
void FileReceiveRecord::discardLocked(const std::string& why)
{
    if (fd_ < 0)
        return;
    closeFile();
    ::unlink(temporary_.c_str());
    logout("MsgFile: %s %s; nothing is kept", path_.c_str(), why.c_str());
}

// Logs "file len:%lld, write: %lld" and closes the descriptor; false when
// the close reported an error (logged).
bool FileReceiveRecord::closeFile()
{
    logout("file len:%lld, write: %lld", static_cast<long long>(size_), static_cast<long long>(written_));
    // Linux releases the descriptor even when close reports an error.
    const int result = ::close(fd_);
    // Marks the record as not open, which turns later writes, finishes and discards into no-ops.
    fd_ = -1;
    if (result != 0) {
        logout("MsgFile: closing %s failed: %s", path_.c_str(), reasonOf(errno).c_str());
        return false;
    }
    return true;
}
