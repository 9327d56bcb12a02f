#include "platform/local_message_channel.h"
#include "platform/runtime_dir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Wire record, little-endian host order (same machine, same user):
//   char magic[4] = "QVWM"; int32 message; int64 wParam; int64 lParam;
//   uint32 dwData; uint32 dataLength; then dataLength bytes.
namespace {

constexpr char kMagic[4] = {'Q', 'V', 'W', 'M'};
constexpr size_t kHeaderSize = 4 + 4 + 8 + 8 + 4 + 4;
constexpr int kReadTimeoutMs = 2000;

bool readAll(int fd, void* buffer, size_t n)
{
    auto* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, kReadTimeoutMs) <= 0)
            return false;
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const void* buffer, size_t n)
{
    auto* p = static_cast<const uint8_t*>(buffer);
    while (n > 0) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool fillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

}  // namespace

std::string localChannelPath(uint32_t id)
{
    std::filesystem::path folder = runtimeFolder();
    if (folder.empty())
        return {};
    return (folder / ("Quorvane3-" + std::to_string(id) + ".sock")).string();
}

LocalMessageServer::LocalMessageServer(std::set<int> acceptedMessages, Receiver receiver)
    : accepted_(std::move(acceptedMessages)), receiver_(std::move(receiver)) {}

LocalMessageServer::~LocalMessageServer() { stop(); }

bool LocalMessageServer::start(uint32_t id)
{
    if (thread_ || id == 0)
        return false;
    path_ = localChannelPath(id);
    sockaddr_un address{};
    if (!fillAddress(path_, address))
        return false;
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return false;
    ::unlink(path_.c_str());  // a dead instance's socket; the runtime folder is ours alone
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::chmod(path_.c_str(), 0600) != 0 || ::listen(listenFd_, 8) != 0
        || ::pipe2(wakeFd_, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    thread_ = startThread([this] { run(); });
    return true;
}

void LocalMessageServer::stop()
{
    if (!thread_)
        return;
    char wake = 1;
    ssize_t ignored = ::write(wakeFd_[1], &wake, 1);
    (void)ignored;
    waitForEvent(thread_, kInfiniteWait);
    ::close(listenFd_);
    ::close(wakeFd_[0]);
    ::close(wakeFd_[1]);
    listenFd_ = wakeFd_[0] = wakeFd_[1] = -1;
    ::unlink(path_.c_str());
}

void LocalMessageServer::run()
{
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (fds[1].revents & POLLIN))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;  // transient accept errors do not end the loop
        serve(client);
        ::close(client);
    }
}

void LocalMessageServer::serve(int client)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        ++refused_;
        return;
    }
    uint8_t header[kHeaderSize];
    if (!readAll(client, header, sizeof header) || std::memcmp(header, kMagic, 4) != 0) {
        ++refused_;
        return;
    }
    LocalMessage m;
    int32_t message;
    uint32_t dataLength;
    std::memcpy(&message, header + 4, 4);
    std::memcpy(&m.wParam, header + 8, 8);
    std::memcpy(&m.lParam, header + 16, 8);
    std::memcpy(&m.dwData, header + 24, 4);
    std::memcpy(&dataLength, header + 28, 4);
    m.message = message;
    if (!accepted_.count(m.message) || dataLength > kMaxCopyDataBytes
        || (m.message != WM_COPYDATA && dataLength != 0)) {
        ++refused_;
        return;
    }
    m.data.resize(dataLength);
    if (dataLength && !readAll(client, m.data.data(), dataLength)) {
        ++refused_;
        return;
    }
    if (m.message != WM_COPYDATA)
        m.dwData = 0;
    uint8_t ack = 1;
    writeAll(client, &ack, 1);
    try {
        receiver_(m);
    } catch (...) {
        // The receiver reports its own errors.
    }
}

bool sendLocalMessage(uint32_t id, const LocalMessage& message)
{
    if (id == 0 || message.data.size() > kMaxCopyDataBytes)
        return false;
    sockaddr_un address{};
    if (!fillAddress(localChannelPath(id), address))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (ok) {
        uint8_t header[kHeaderSize];
        int32_t number = message.message;
        uint32_t dataLength = static_cast<uint32_t>(message.data.size());
        std::memcpy(header, kMagic, 4);
        std::memcpy(header + 4, &number, 4);
        std::memcpy(header + 8, &message.wParam, 8);
        std::memcpy(header + 16, &message.lParam, 8);
        std::memcpy(header + 24, &message.dwData, 4);
        std::memcpy(header + 28, &dataLength, 4);
        ok = writeAll(fd, header, sizeof header)
             && (dataLength == 0 || writeAll(fd, message.data.data(), dataLength));
        uint8_t ack = 0;
        ok = ok && readAll(fd, &ack, 1) && ack == 1;
    }
    ::close(fd);
    return ok;
}
