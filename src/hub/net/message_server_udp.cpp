// UDP 37372 of MessageServer: discovery ("hello") and the recorder commands.
#include "hub/net/message_server.h"

#include "capture/common/clock.h"
#include "hub/net/local_ipv4.h"
#include "hub/net/udp_command.h"
#include "platform/logger.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr int kUdpPollMs = 500;
constexpr int kDatagramBytes = 2048;
// How old the reply limiter's list of registered addresses may be: a phone
// that has just registered is served as registered within this.
constexpr int64_t kRegisteredRefreshMs = 1000;

// What discovery asks of the socket's send and receive queues (the kernel
// caps both at its maximum): replies waiting for a destination's link
// address are held in the send queue (see UdpReplyLimiter).
constexpr int kUdpQueueBytes = 1 << 20;

// Sends one datagram to `to` with the bound address as its source, never
// waiting: a reply that finds the send queue full is dropped (the limiter
// keeps the queue's room for the sources seen before). -1 for an invalid
// socket or a failed send.
int sendDatagram(const void* data, int fd, int length, const sockaddr_in& to, uint32_t source)
{
    if (fd < 0)
        return -1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec iov{const_cast<void*>(data), static_cast<size_t>(length)};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = source;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    for (;;) {
        ssize_t r = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0)
            return static_cast<int>(r);
        if (errno != EINTR)
            return -1;
    }
}

// How full the send queue of `fd` is (0..1); 0 when it cannot be read.
double sendQueueFill(int fd)
{
    int queued = 0, capacity = 0;
    socklen_t size = sizeof capacity;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &capacity, &size) != 0 ||
        capacity <= 0)
        return 0.0;
    return static_cast<double>(queued) / capacity;
}

// The netmask of `address` on this namespace's adapters; 0 when not found.
uint32_t boundNetmask(uint32_t address)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return 0;
    uint32_t mask = 0;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_netmask || a->ifa_addr->sa_family != AF_INET)
            continue;
        if (reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == address) {
            mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
            break;
        }
    }
    ::freeifaddrs(list);
    return mask;
}

}  // namespace

void MessageServer::udpThread()
{
    udpReplies_ = UdpReplyLimiter(config_.udpReplies);
    const uint32_t bound = boundAddress_;
    if (const uint32_t mask = boundNetmask(bound))
        udpReplies_.setLocalNetwork(bound, mask);
    // A flood's datagrams wait in the receive queue while this thread
    // answers; a larger one rides out a busy moment without losing a phone's.
    const int queueBytes = kUdpQueueBytes;
    if (::setsockopt(udpFd_, SOL_SOCKET, SO_SNDBUF, &queueBytes, sizeof queueBytes) != 0 ||
        ::setsockopt(udpFd_, SOL_SOCKET, SO_RCVBUF, &queueBytes, sizeof queueBytes) != 0)
        logout("udp: the socket's queues keep their size: %s", std::strerror(errno));
    char data[kDatagramBytes];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo)) + 64];
    while (!stop_ && !halt_) {
        pollfd p{udpFd_, POLLIN, 0};
        if (::poll(&p, 1, kUdpPollMs) <= 0)
            continue;
        sockaddr_in from{};
        iovec iov{data, sizeof data};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(udpFd_, &msg, 0);
        if (n < 0)
            continue;
        uint32_t destination = 0;
        int ifindex = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                destination = info.ipi_addr.s_addr;
                ifindex = info.ipi_ifindex;
            }
        }
        handleDatagram(udpFd_, data, static_cast<int>(n), destination, ifindex, from.sin_addr.s_addr,
                       ntohs(from.sin_port));
    }
    if (udpFd_ >= 0) {
        ::close(udpFd_);
        udpFd_ = -1;
    }
}

void MessageServer::handleDatagram(int fd, const char* datagram, int length, uint32_t destination, int ifindex,
                                   uint32_t sourceAddress, uint16_t sourcePort)
{
    const uint32_t bound = boundAddress_;
    const bool broadcast = destination == htonl(INADDR_BROADCAST) ||
                           (boundBroadcast_ != 0 && destination == boundBroadcast_);
    if (destination != bound && !(broadcast && ifindex == boundIfindex_))
        return;  // meant for another address of this machine
    const UdpCommand command = parseUdpCommand(datagram, static_cast<size_t>(length));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = sourceAddress;
    to.sin_port = htons(sourcePort);
    if (command == UdpCommand::hello) {
        // The limiter first: it takes no lock, and a flood is mostly refused
        // there, so the client list's lock is taken only for replies.
        if (!udpReplyAllowed(sourceAddress) || hasControllingClient())
            return;
        std::shared_ptr<MyBuffer> frame =
            packMessage(std::string(kMessageClassPrefix) + "MsgServerInfo", fillServerInfo(), nullptr, 0);
        if (frame)
            sendDatagram(frame->getBuffer(), fd, frame->getLen(), to, bound);
    } else if (command == UdpCommand::startRecord || command == UdpCommand::stopRecord) {
        if (!recorderSenderAllowed(sourceAddress))
            return;  // recording is asked only by this machine; clients use "MsgMediaRecord"
        const bool start = command == UdpCommand::startRecord;
        if (recorder_)
            recorder_(start);
        if (!udpReplyAllowed(sourceAddress))
            return;
        if (start)
            sendDatagram("recorder-started", fd, 16, to, bound);
        else
            sendDatagram("recorder-stoped", fd, 15, to, bound);
    }
}

bool MessageServer::recorderSenderAllowed(uint32_t sourceAddress)
{
    if ((ntohl(sourceAddress) >> 24) == 127)
        return true;
    std::vector<uint32_t> addresses;
    // The kernel drops datagrams from outside that carry one of our own
    // addresses as source; a client's address proves nothing in UDP.
    if (getLocalIPv4List(addresses) < 0) {
        const int error = errno;
        const int64_t now = gettime();
        if (now - queryFailLoggedAt_ >= 1000) {  // at most once a second: a flood must not fill the log
            queryFailLoggedAt_ = now;
            logout("recorder command dropped: the network adapters cannot be listed: %s", std::strerror(error));
        }
        return false;
    }
    for (uint32_t a : addresses)
        if (a == sourceAddress)
            return true;
    return false;
}

bool MessageServer::udpReplyAllowed(uint32_t sourceAddress)
{
    const int64_t now = gettime();
    const int64_t asOf = udpReplies_.registeredAsOfMs();
    if (asOf == INT64_MIN || now - asOf >= kRegisteredRefreshMs) {
        std::vector<uint32_t> registered;
        getClientAddresses(registered);
        udpReplies_.setRegisteredAddresses(std::move(registered), now);
    }
    const bool allowed = udpReplies_.allow(sourceAddress, now, sendQueueFill(udpFd_));
    if (!allowed)
        ++udpDropped_;
    if (udpDropped_ > 0 && now - udpDropLoggedAt_ >= 1000) {
        logout("udp: %d replies over the rate limit not sent", udpDropped_);
        udpDropped_ = 0;
        udpDropLoggedAt_ = now;
    }
    return allowed;
}
