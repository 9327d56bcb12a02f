/*
 * Holds the shared frame memory and its mutex and plays the serving end of a TCP link on loopback.
 * A test constructs the server, calls listen() and then accept(), which stores the one client
 * socket that the reads and sends use. publish() writes a seeded pattern into the memory and then
 * sends its sizes as a JSON packet through announce(), sendPacket() and sendRaw(). Without an
 * accepted client, reads give an empty string and sends give false.
 */
#include "test_link_server.h"
#include "capture/common/framed_packet.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool waitFd(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    // poll also counts a hang-up or socket error as ready, so true means that the next call will
    // not block, not that data is there.
    return ::poll(&p, 1, timeoutMs) > 0;
}

bool recvAll(int fd, void* out, size_t length, int timeoutMs)
{
    auto* p = static_cast<char*>(out);
    while (length > 0) {
        // The time-out starts anew for each piece, so a slow sender can make the whole read last
        // longer than timeoutMs.
        if (!waitFd(fd, POLLIN, timeoutMs))
            return false;
        ssize_t n = ::recv(fd, p, length, 0);
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

CaptureLinkNames uniqueTestNames(uint16_t port)
{
    // The process id separates parallel test processes, the counter the servers within one
    // process.
    static std::atomic<int> counter{0};
    const std::string base = "/qvtest." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    return {base + ".frames", base + ".mutex", port};
}

uint16_t freeLoopbackPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the system choose a free one; getsockname then writes the
    // chosen port back into the same struct.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TestLinkServer::TestLinkServer(const CaptureLinkNames& names) : names_(names)
{
    ShmError error;
    memory_ = ShmObject::create(names.frameMemory, kFrameMemoryBytes, error);
    mutex_ = SharedFrameMutex::create(names.frameMutex, error);
    if (!memory_.valid() || !mutex_ || !view_.map(memory_, kFrameMemoryBytes, true))
        throw std::runtime_error("test objects not created");
}

TestLinkServer::~TestLinkServer()
{
    closeClient();
    if (listener_ >= 0)
        ::close(listener_);
    memory_.unlinkName();
    mutex_->unlinkName();
}

void TestLinkServer::listen()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Allows the bind while earlier connections on this port are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(names_.port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0)
        throw std::runtime_error("test link server cannot listen");
}

bool TestLinkServer::accept(int timeoutMs)
{
    if (listener_ < 0 || !waitFd(listener_, POLLIN, timeoutMs))
        return false;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
}

std::string TestLinkServer::readHeader(int timeoutMs)
{
    unsigned char words[8];
    if (client_ < 0 || !recvAll(client_, words, sizeof words, timeoutMs))
        return {};
    const uint32_t total = readFrameWord(words);
    const uint32_t headerLength = readFrameWord(words + 4);
    // The total counts the header length word, which is already read, hence the 4. A 60-byte
    // header without payload has total 64 and leaves 60 bytes to read.
    std::string rest(total - 4, '\0');
    if (!recvAll(client_, rest.data(), rest.size(), timeoutMs))
        return {};
    return rest.substr(0, headerLength);
}

bool TestLinkServer::waitClientClosed(int timeoutMs)
{
    char byte;
    // Only an orderly close makes recv return 0. Unread data gives 1 and a reset gives -1, both
    // reported as false.
    return client_ >= 0 && waitFd(client_, POLLIN, timeoutMs) && ::recv(client_, &byte, 1, MSG_DONTWAIT) == 0;
}

bool TestLinkServer::sendRaw(const void* bytes, size_t length)
{
    // MSG_NOSIGNAL turns a send to a vanished client into false instead of a SIGPIPE that ends the
    // test program.
    return client_ >= 0 && ::send(client_, bytes, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

bool TestLinkServer::sendPacket(const std::string& cmd, const Json::Value& msg)
{
    auto packet = buildLinkPacket(cmd, msg);
    return sendRaw(packet->getBuffer(), static_cast<size_t>(packet->getLen()));
}

bool TestLinkServer::announce(const Json::Value& width, const Json::Value& height, const Json::Value& linesize)
{
    Json::Value msg(Json::objectValue);
    msg["width"] = width;
    msg["height"] = height;
    msg["linesize"] = linesize;
    return sendPacket("capture-frame-data", msg);
}

bool TestLinkServer::publish(int width, int height, int linesize, int seed)
{
    const int64_t bytes = static_cast<int64_t>(height) * linesize;
    // Sizes that are empty or larger than the object skip the write but are still announced:
    // publish(0, 0, 0, 1) sends a packet and leaves the memory as it was.
    if (bytes > 0 && bytes <= kFrameMemoryBytes) {
        if (!mutex_->lockFor(500))
            return false;
        auto* p = static_cast<uint8_t*>(view_.data());
        for (int64_t i = 0; i < bytes; ++i)
            p[i] = patternByte(i, seed);
        mutex_->unlock();
    }
    return announce(width, height, linesize);
}

void TestLinkServer::closeClient(bool reset)
{
    if (client_ < 0)
        return;
    if (reset) {
        // Lingering for zero seconds makes close send a reset and discard unsent data, as a peer
        // that vanishes would.
        linger l{1, 0};
        ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(client_);
    client_ = -1;
}
