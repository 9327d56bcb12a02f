#include "hub/net/local_ipv4.h"

#include <algorithm>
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

// IF_OPER_UP (RFC 2863 "up"); linux/if.h cannot be included beside net/if.h.
constexpr int kOperUp = 6;

// Operational state (IF_OPER_*) of every link, from one RTM_GETLINK dump.
// False when netlink cannot be read.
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
    alignas(nlmsghdr) char buffer[16384];
    bool done = false;
    while (ok && !done) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ok = false;
            break;
        }
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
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
    ::close(fd);
    return ok;
}

}  // namespace

std::vector<LocalIPv4Address> listLocalIPv4()
{
    std::vector<LocalIPv4Address> out;
    std::map<int, int> operStates;
    const bool haveStates = readOperStates(operStates);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        const int ifindex = static_cast<int>(if_nametoindex(a->ifa_name));
        // Up means operational state "up"; IFF_RUNNING (which also counts
        // "unknown") only when netlink could not be read.
        if (haveStates ? operStates[ifindex] != kOperUp : !(a->ifa_flags & IFF_RUNNING))
            continue;
        uint32_t address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        if (address == htonl(INADDR_ANY) || address == htonl(INADDR_LOOPBACK))
            continue;
        uint32_t broadcast = 0;
        if ((a->ifa_flags & IFF_BROADCAST) && a->ifa_broadaddr)
            broadcast = reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr;
        out.push_back({address, broadcast, ifindex});
    }
    freeifaddrs(list);
    std::stable_sort(out.begin(), out.end(),
                     [](const LocalIPv4Address& x, const LocalIPv4Address& y) { return x.ifindex < y.ifindex; });
    return out;
}

int getLocalIPv4List(std::vector<uint32_t>& out)
{
    out.clear();
    for (const LocalIPv4Address& a : listLocalIPv4())
        out.push_back(a.address);
    return static_cast<int>(out.size());
}

uint32_t chooseBindAddress(const std::vector<uint32_t>& list, uint32_t requested)
{
    if (list.empty())
        return 0;
    if (list.size() > 1 && requested != 0 &&
        std::find(list.begin(), list.end(), requested) != list.end())
        return requested;
    return list.front();
}
