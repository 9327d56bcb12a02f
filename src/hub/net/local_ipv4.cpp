/*
 * Finds the machine's IPv4 addresses on links that are operationally up and picks one to bind to.
 * The link states come from a netlink dump and are then matched by interface index with the
 * entries of getifaddrs. A failed query is reported through an error number, so that callers can
 * tell it from an empty list. Addresses stay in network byte order throughout.
 */
#include "hub/net/local_ipv4.h"

#include <algorithm>
#include <cerrno>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// NLMSG_OK, without its comparison of the signed length with the unsigned
// message length.
bool messageFits(const nlmsghdr* h, int left)
{
    // `left` is tested first, so the length field is read only from a complete header and the cast
    // never sees a negative number.
    return left >= static_cast<int>(sizeof *h) && h->nlmsg_len >= sizeof *h &&
           h->nlmsg_len <= static_cast<unsigned>(left);
}

// IF_OPER_UP (RFC 2863 "up"); linux/if.h cannot be included beside net/if.h.
constexpr int kOperUp = 6;

// Operational state (IF_OPER_*) of every link, from one RTM_GETLINK dump.
// False when netlink cannot be read, with errno set.
bool readOperStates(std::map<int, int>& states)
{
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    bool ok = ::send(fd, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request);
    // Aligned because the bytes are read in place as nlmsghdr.
    alignas(nlmsghdr) char buffer[16384];
    bool done = false;
    // A dump can span several datagrams; only NLMSG_DONE ends it successfully.
    while (ok && !done) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // recv() sets no errno when it returns 0.
            if (n == 0)
                errno = EIO;
            ok = false;
            break;
        }
        int left = static_cast<int>(n);
        // NLMSG_NEXT subtracts the length rounded up to 4, so a last message of 30 bytes takes
        // `left` from 30 to -2; being signed, it ends the loop.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); messageFits(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                // The kernel sends the errno value negated.
                errno = e->error < 0 ? -e->error : EIO;
                ok = false;
                break;
            }
            if (h->nlmsg_type != RTM_NEWLINK)
                continue;
            auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(h));
            int length = static_cast<int>(IFLA_PAYLOAD(h));
            for (auto* a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length))
                if (a->rta_type == IFLA_OPERSTATE)
                    states[info->ifi_index] = *static_cast<unsigned char*>(RTA_DATA(a));
        }
    }
    // close() may overwrite the errno the caller is to read.
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

}  // namespace

std::vector<LocalIPv4Address> listLocalIPv4(int* error)
{
    std::vector<LocalIPv4Address> out;
    if (error)
        *error = 0;
    // Both come from the same netlink interface: when it cannot be read the
    // answer is unknown, never "no adapter".
    std::map<int, int> operStates;
    ifaddrs* list = nullptr;
    // getifaddrs runs only once the states were read, so there is no list to free on the failure
    // path.
    if (!readOperStates(operStates) || getifaddrs(&list) != 0) {
        const int e = errno != 0 ? errno : EIO;
        if (error)
            *error = e;
        errno = e;
        return out;
    }
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // getifaddrs also returns entries without an address.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        // An interface that has vanished gives index 0; the lookup below then inserts state 0,
        // which is not "up", and the entry is skipped.
        const int ifindex = static_cast<int>(if_nametoindex(a->ifa_name));
        // Up means operational state "up" (not IFF_RUNNING, which also
        // counts "unknown").
        if (operStates[ifindex] != kOperUp)
            continue;
        uint32_t address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        if (address == htonl(INADDR_ANY) || address == htonl(INADDR_LOOPBACK))
            continue;
        uint32_t broadcast = 0;
        // The flag is tested first because on point-to-point links the same field holds the peer's
        // address. 0 stands for no broadcast address.
        if ((a->ifa_flags & IFF_BROADCAST) && a->ifa_broadaddr)
            broadcast = reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr;
        out.push_back({address, broadcast, ifindex});
    }
    freeifaddrs(list);
    // Stable, so several addresses of one interface keep the order getifaddrs gave them.
    std::stable_sort(out.begin(), out.end(),
                     [](const LocalIPv4Address& x, const LocalIPv4Address& y) { return x.ifindex < y.ifindex; });
    return out;
}

int getLocalIPv4List(std::vector<uint32_t>& out)
{
    out.clear();
    int error = 0;
    for (const LocalIPv4Address& a : listLocalIPv4(&error))
        out.push_back(a.address);
    // On failure `out` is left empty and errno is set again, as the calls in between may have
    // changed it.
    if (error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<int>(out.size());
}

uint32_t chooseBindAddress(const std::vector<uint32_t>& list, uint32_t requested)
{
    if (list.empty())
        return 0;
    // A request counts only when there is a choice and it is in the list: from {A, B}, asking for
    // B gives B, while asking for C or 0 gives A.
    if (list.size() > 1 && requested != 0 &&
        std::find(list.begin(), list.end(), requested) != list.end())
        return requested;
    return list.front();
}
