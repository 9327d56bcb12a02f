#include "capture/vrix/link_client.h"
#include "capture/common/capture_link.h"
#include "capture/common/clock.h"
#include "capture/common/tcp_io.h"
#include "platform/caught_exception.h"

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kRetryMs = 100;
constexpr int kPollMs = 200;
constexpr int kReadBytes = 16384;

// One non-blocking connect attempt that waits at most `waitMs` for it to
// complete. The connected socket, or -1.
int connectOnce(const sockaddr_in& address, int waitMs)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, waitMs);
        } while (r < 0 && errno == EINTR);
        int error = 0;
        socklen_t length = sizeof error;
        if (r > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            return fd;
    }
    ::close(fd);
    return -1;
}

// Writes every byte; -1 when the link fails (never SIGPIPE).
int sendAll(int fd, const char* bytes, int length) { return TcpSend(fd, length, bytes) == length ? length : -1; }

}  // namespace

LinkClient::LinkClient(LinkMessageCallback callback, void* user) : callback_(callback), user_(user) {}

LinkClient::~LinkClient() { closeLink(); }

bool LinkClient::connectLink(const char* ipv4, uint16_t port, int budgetMs)
{
    if (fd_ >= 0 || reader_.joinable())
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, ipv4, &address.sin_addr) != 1)
        return false;

    // Linux refuses a connect to a closed port at once; the capture program
    // may still be starting, so keep trying until the budget is spent.
    const int64_t deadline = gettime() + budgetMs;
    int fd = -1;
    for (;;) {
        const int64_t attempt = gettime();
        fd = connectOnce(address, static_cast<int>(std::max<int64_t>(0, deadline - attempt)));
        if (fd >= 0)
            break;
        const int64_t now = gettime();
        if (now >= deadline)
            return false;
        const int64_t next = std::min(attempt + kRetryMs, deadline);
        if (next > now)
            sleep2(static_cast<unsigned>(next - now));
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
    stop_ = false;
    std::lock_guard<std::mutex> started(threadsMutex_);
    writer_ = std::thread([this] { writerThread(); });
    reader_ = std::thread([this] { readerThread(); });
    return true;
}

int LinkClient::sendMessage(const std::string& cmd, const Json::Value& msg)
{
    if (stop_)
        return 0;
    std::shared_ptr<MyBuffer> packet = buildLinkPacket(cmd, msg);
    if (!packet)
        return 0;
    auto own = std::make_unique<MyBuffer>(packet->getBuffer(), packet->getLen());
    std::lock_guard<std::mutex> lock(queueMutex_);
    queuedBytes_ += own->getLen();
    queue_.push_back(std::move(own));
    // The writer also drains the queue after each 200 ms wait, so a packet
    // queued without a release (semaphore at its maximum) still goes out.
    if (signalled_ < 1000) {
        ++signalled_;
        queued_.release();
    }
    return static_cast<int>(queuedBytes_);
}

void LinkClient::writerThread()
{
    { std::lock_guard<std::mutex> started(threadsMutex_); }
    while (!stop_) {
        const bool signalled = queued_.try_acquire_for(std::chrono::milliseconds(kPollMs));
        std::unique_ptr<MyBuffer> packet;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (signalled)
                --signalled_;
            if (queue_.empty())
                continue;
            packet = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= packet->getLen();
        }
        if (sendAll(fd_, packet->getBuffer(), packet->getLen()) < 0)
            break;
    }
    callback_(kLinkEventEnded, std::string(), nullptr, nullptr, 0, user_);
}

void LinkClient::readerThread()
{
    { std::lock_guard<std::mutex> started(threadsMutex_); }
    readerId_ = std::this_thread::get_id();
    try {
        auto buffer = std::make_unique<char[]>(kReadBytes);
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, kPollMs);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                break;
            if (r == 0) {
                if (stop_)
                    break;
                continue;
            }
            const ssize_t n = ::recv(fd_, buffer.get(), kReadBytes, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n <= 0)
                break;
            receive_.append(buffer.get(), static_cast<int>(n));
            if (!takePackets())
                break;
        }
    } catch (...) {
        // Allocation failure only: the link ends like on a bad packet.
        logCaughtException("capture link: the reader thread");
    }
    receive_.reset();
    callback_(kLinkEventEnded, std::string(), nullptr, nullptr, 0, user_);
    if (release_ != nullptr) {
        // The host ended the capture from inside a callback: finish the
        // close here; nothing of this object is touched after release().
        stop_ = true;
        writer_.join();
        ::close(fd_);
        fd_ = -1;
        dropQueue();
        reader_.detach();
        void (*release)(void*) = release_;
        void* arg = releaseArg_;
        release(arg);
    }
}

bool LinkClient::takePackets()
{
    LinkPacket packet;
    for (;;) {
        if (stop_)
            return false;
        switch (receive_.next(packet)) {
        case LinkRead::wait:
            return true;
        case LinkRead::bad:
            return false;
        case LinkRead::keepAlive:
        case LinkRead::passedOver:
            break;
        case LinkRead::packet:
            callback_(kLinkEventMessage, packet.cmd, &packet.msg, packet.payload, packet.payloadLength, user_);
            break;
        }
    }
}

void LinkClient::closeLink()
{
    if (fd_ < 0 && !writer_.joinable() && !reader_.joinable())
        return;
    stop_ = true;
    // close() would wake neither thread, and the number could be reused by
    // the host at once: shut down first, join, then close.
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
    if (writer_.joinable())
        writer_.join();
    if (reader_.joinable())
        reader_.join();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    dropQueue();
    receive_.reset();
}

void LinkClient::closeLinkFromReader(void (*release)(void*), void* arg)
{
    release_ = release;
    releaseArg_ = arg;
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
}

void LinkClient::dropQueue()
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();
    queuedBytes_ = 0;
}
