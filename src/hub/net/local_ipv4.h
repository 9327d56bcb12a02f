#pragma once
// The machine's IPv4 addresses as the message server sees them. Reads the
// network namespace of the calling thread. Any thread.
#include <cstdint>
#include <vector>

struct LocalIPv4Address {
    uint32_t address;    // network byte order
    uint32_t broadcast;  // network byte order, 0 when the adapter has none
    int ifindex;         // kernel interface index
};

// Every IPv4 unicast address of every adapter that is up and running
// (operational state up), in kernel interface-index order; loopback
// adapters, 0.0.0.0 and 127.0.0.1 left out. When the system cannot be asked
// (out of descriptors or memory), the list is empty and `error`, when not
// null, gets the errno; it is 0 after a query that worked. An empty list
// with error 0 means that no adapter is up.
std::vector<LocalIPv4Address> listLocalIPv4(int* error = nullptr);

// The addresses of listLocalIPv4(); clears `out` first, returns the count,
// or -1 when the query failed (errno set, `out` empty).
int getLocalIPv4List(std::vector<uint32_t>& out);

// The address the server binds: with more than one address and a non-zero
// request, the request when listed, else the first; with one address or a
// zero request, the first. 0 when the list is empty.
uint32_t chooseBindAddress(const std::vector<uint32_t>& list, uint32_t requested);
