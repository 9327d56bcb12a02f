#pragma once
// Where a request that a client named may connect to. Every connection such
// a request opens (after name resolution, for each redirect and reconnection)
// is judged on the address it is about to connect to: loopback, unspecified,
// link-local, multicast and broadcast destinations are refused, and so is
// every address of this machine, except the documents folder's own HTTP
// server (the bound address on its port). Other hosts of the LAN stay
// reachable.
//
// Threads: any. judgeDestination is a pure function; machineAddresses reads
// the interfaces of the calling thread's network namespace.
#include <cstdint>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <vector>

enum class OutboundRefusal {
    none,         // allowed
    loopback,
    unspecified,
    linkLocal,
    multicast,    // multicast or the limited broadcast
    ownAddress,   // an address of one of this machine's interfaces
    notInternet,  // neither IPv4 nor IPv6
};

// The reason as a log line says it ("a loopback address", ...).
const char* refusalText(OutboundRefusal refusal);

// A 16-byte address: IPv4 as its IPv4-mapped IPv6 form.
struct IpAddress {
    uint8_t bytes[16] = {};
    bool operator==(const IpAddress&) const = default;
};

// IPv4 (network byte order) or IPv6 socket address -> IpAddress; false for
// other families or a short length.
bool ipAddressOf(const sockaddr* address, socklen_t length, IpAddress& out, uint16_t& port);
IpAddress ipv4Address(uint32_t networkOrder);
std::string ipAddressText(const IpAddress& address);

// The addresses of this machine's interfaces (getifaddrs), up or not.
std::vector<IpAddress> machineAddresses();

struct OutboundPolicy {
    // The documents folder's own HTTP server, reachable on this one port of
    // this one own address: the bound IPv4 address in network byte order, 0
    // (or no function) while there is none.
    std::function<uint32_t()> ownServerAddress;
    uint16_t ownServerPort = 27272;
};

// The judgement of one destination. `own` lists this machine's addresses.
OutboundRefusal judgeDestination(const IpAddress& address, uint16_t port, const std::vector<IpAddress>& own,
                                 uint32_t ownServerAddress, uint16_t ownServerPort);

// The same for a socket address, with this machine's addresses read now.
OutboundRefusal judgeDestination(const sockaddr* address, socklen_t length, const OutboundPolicy& policy);
