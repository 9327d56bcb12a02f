#include "media/airplay_standin/standin_sender.h"

#include "platform/runtime_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace airplay_standin {

namespace {
// Cuts longer text at the field's size and writes no terminator. Shorter text ends in NUL only
// because makeSenderRecord zeroes the record first; text that fills the field has none.
void copyText(char* field, size_t size, const std::string& text)
{
    std::memcpy(field, text.data(), std::min(text.size(), size));
}

bool readAll(int fd, void* data, size_t size)
{
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

TffSenderRecord makeSenderRecord(const std::string& ip, const std::string& mac, const std::string& name)
{
    TffSenderRecord record{};
    copyText(record.ip, sizeof record.ip, ip);
    copyText(record.mac, sizeof record.mac, mac);
    copyText(record.name, sizeof record.name, name);
    return record;
}

SimulatedSender::~SimulatedSender() { detach(); }

// Retries every 20 ms until `patience` runs out, so the sender may be started before the kit
// listens. At least one try is made, even with zero patience. `error` holds the last failed try
// and may stay set when a later one succeeds.
bool SimulatedSender::attach(std::chrono::milliseconds patience, std::string& error)
{
    detach();
    const std::filesystem::path folder = runtimeFolder();
    if (folder.empty()) {
        error = "no private runtime folder";
        return false;
    }
    const std::string path = (folder / kSocketName).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            error = std::strerror(errno);
            return false;
        }
        // Succeeds as soon as the kit listens, possibly before it has accepted the connection.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return true;
        error = path + ": " + std::strerror(errno);
        ::close(fd_);
        // Each try gets a fresh socket, as one whose connect failed cannot be relied on for
        // another.
        fd_ = -1;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// May be called repeatedly. Closing without gone() is still noticed by the kit, which then reports
// a connected sender as gone itself.
void SimulatedSender::detach()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// Gathers header, head and body without copying a large frame into a new buffer. False when
// detached, over the payload limit or on a write error.
bool SimulatedSender::send(uint32_t type, const void* head, size_t headBytes, const void* body, size_t bodyBytes)
{
    if (fd_ < 0 || headBytes + bodyBytes > kMaxPayloadBytes)
        return false;
    Header header{type, static_cast<uint32_t>(headBytes + bodyBytes)};
    iovec parts[3] = {{&header, sizeof header},
                      {const_cast<void*>(head), headBytes},
                      {const_cast<void*>(body), bodyBytes}};
    size_t total = sizeof header + headBytes + bodyBytes;
    int first = 0;
    while (total > 0) {
        msghdr message{};
        message.msg_iov = parts + first;
        message.msg_iovlen = static_cast<size_t>(3 - first);
        const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        total -= static_cast<size_t>(n);
        size_t sent = static_cast<size_t>(n);
        // After a partial write, skips the parts sent in full and moves into the next. With parts
        // of 8, 16 and 1000 bytes and 20 sent, the header is skipped, 12 bytes remain, and the
        // next call starts at byte 12 of the second part with 4 left. Empty parts are skipped as
        // well.
        while (first < 3 && sent >= parts[first].iov_len) {
            sent -= parts[first].iov_len;
            ++first;
        }
        if (first < 3) {
            parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + sent;
            parts[first].iov_len -= sent;
        }
    }
    return true;
}

bool SimulatedSender::connect(const TffSenderRecord& record) { return send(kConnect, &record, sizeof record, nullptr, 0); }
bool SimulatedSender::mode(int32_t mode) { return send(kMode, &mode, sizeof mode, nullptr, 0); }
bool SimulatedSender::rotation(int32_t degrees) { return send(kRotation, &degrees, sizeof degrees, nullptr, 0); }
bool SimulatedSender::pcm(const uint8_t* data, size_t length) { return send(kPcm, nullptr, 0, data, length); }
// Leaves the socket open, so reports can still be read and connect may follow again.
bool SimulatedSender::gone() { return send(kGone, nullptr, 0, nullptr, 0); }

// The three fields lie at offsets 0, 8 and 12, where the kit's serveSender reads them.
bool SimulatedSender::frame(const uint8_t* data, size_t length, int64_t stamp90k, int32_t width, int32_t height)
{
    uint8_t head[kFrameFieldsBytes];
    std::memcpy(head, &stamp90k, 8);
    std::memcpy(head + 8, &width, 4);
    std::memcpy(head + 12, &height, 4);
    return send(kFrame, head, sizeof head, data, length);
}

// Empty when detached, on timeout, on a closed socket and on a malformed header alike. `limit`
// covers only the wait for the first bytes; the reads after it block until the report is complete.
std::optional<KitReport> SimulatedSender::nextReport(std::chrono::milliseconds limit)
{
    if (fd_ < 0)
        return std::nullopt;
    pollfd fds{fd_, POLLIN, 0};
    if (::poll(&fds, 1, static_cast<int>(limit.count())) <= 0)
        return std::nullopt;
    Header header{};
    // At least 8 bytes, because each report begins with its stamp; fewer would make the
    // subtraction below wrap around. Kickout's 312 leave a 304-byte record, Destroy's 8 an empty
    // one.
    if (!readAll(fd_, &header, sizeof header) || header.bytes < 8 || header.bytes > kMaxPayloadBytes)
        return std::nullopt;
    KitReport report;
    report.type = header.type;
    if (!readAll(fd_, &report.monotonicNs, 8))
        return std::nullopt;
    report.record.resize(header.bytes - 8);
    if (!report.record.empty() && !readAll(fd_, report.record.data(), report.record.size()))
        return std::nullopt;
    return report;
}

}  // namespace airplay_standin
