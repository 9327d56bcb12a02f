#include "platform/outbound_policy.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace {

bool isMappedIpv4(const IpAddress& a)
{
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(a.bytes, prefix, sizeof prefix) == 0;
}

OutboundRefusal judgeIpv4(const uint8_t* b)
{
    if (b[0] == 127)
        return OutboundRefusal::loopback;
    if (b[0] == 0)
        return OutboundRefusal::unspecified;  // 0.0.0.0/8: "this network", reaches this host
    if (b[0] == 169 && b[1] == 254)
        return OutboundRefusal::linkLocal;
    if (b[0] >= 224)
        return OutboundRefusal::multicast;  // 224/4 multicast, 240/4 reserved, 255.255.255.255
    return OutboundRefusal::none;
}

OutboundRefusal judgeIpv6(const uint8_t* b)
{
    static const uint8_t zero[16] = {};
    if (std::memcmp(b, zero, 15) == 0)
        return b[15] == 1 ? OutboundRefusal::loopback : b[15] == 0 ? OutboundRefusal::unspecified
                                                                  : OutboundRefusal::none;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)
        return OutboundRefusal::linkLocal;
    if (b[0] == 0xff)
        return OutboundRefusal::multicast;
    // IPv4-compatible (::a.b.c.d, deprecated) and NAT64 forms are judged
    // as the IPv4 address they carry.
    static const uint8_t nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(b, zero, 12) == 0 || std::memcmp(b, nat64, 12) == 0)
        return judgeIpv4(b + 12);
    return OutboundRefusal::none;
}

}  // namespace

const char* refusalText(OutboundRefusal refusal)
{
    switch (refusal) {
    case OutboundRefusal::none: return "allowed";
    case OutboundRefusal::loopback: return "a loopback address";
    case OutboundRefusal::unspecified: return "an unspecified address";
    case OutboundRefusal::linkLocal: return "a link-local address";
    case OutboundRefusal::multicast: return "a multicast or broadcast address";
    case OutboundRefusal::ownAddress: return "an address of this machine";
    case OutboundRefusal::notInternet: return "not an internet address";
    }
    return "refused";
}

IpAddress ipv4Address(uint32_t networkOrder)
{
    IpAddress a;
    a.bytes[10] = 0xff;
    a.bytes[11] = 0xff;
    std::memcpy(a.bytes + 12, &networkOrder, 4);
    return a;
}

bool ipAddressOf(const sockaddr* address, socklen_t length, IpAddress& out, uint16_t& port)
{
    if (!address)
        return false;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in v4;
        std::memcpy(&v4, address, sizeof v4);
        out = ipv4Address(v4.sin_addr.s_addr);
        port = ntohs(v4.sin_port);
        return true;
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        std::memcpy(out.bytes, &v6.sin6_addr, 16);
        port = ntohs(v6.sin6_port);
        return true;
    }
    return false;
}

std::string ipAddressText(const IpAddress& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (isMappedIpv4(address))
        inet_ntop(AF_INET, address.bytes + 12, text, sizeof text);
    else
        inet_ntop(AF_INET6, address.bytes, text, sizeof text);
    return text;
}

std::vector<IpAddress> machineAddresses()
{
    std::vector<IpAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        IpAddress a;
        uint16_t port = 0;
        const socklen_t size = i->ifa_addr && i->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                                                 : sizeof(sockaddr_in);
        if (ipAddressOf(i->ifa_addr, size, a, port))
            out.push_back(a);
    }
    freeifaddrs(list);
    return out;
}

OutboundRefusal judgeDestination(const IpAddress& address, uint16_t port, const std::vector<IpAddress>& own,
                                 uint32_t ownServerAddress, uint16_t ownServerPort)
{
    const OutboundRefusal kind = isMappedIpv4(address) ? judgeIpv4(address.bytes + 12) : judgeIpv6(address.bytes);
    if (kind != OutboundRefusal::none)
        return kind;
    for (const IpAddress& mine : own) {
        if (mine == address)
            return ownServerAddress != 0 && port == ownServerPort && address == ipv4Address(ownServerAddress)
                       ? OutboundRefusal::none
                       : OutboundRefusal::ownAddress;
    }
    return OutboundRefusal::none;
}

OutboundRefusal judgeDestination(const sockaddr* address, socklen_t length, const OutboundPolicy& policy)
{
    IpAddress a;
    uint16_t port = 0;
    if (!ipAddressOf(address, length, a, port))
        return OutboundRefusal::notInternet;
    const uint32_t ownServer = policy.ownServerAddress ? policy.ownServerAddress() : 0;
    return judgeDestination(a, port, machineAddresses(), ownServer, policy.ownServerPort);
}
