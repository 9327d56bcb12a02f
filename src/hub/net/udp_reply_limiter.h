#pragma once
// How many replies the discovery port sends, per source address and in
// total, so that a flood from many sources (real or forged) neither makes
// the hub a reflector nor spends the replies a phone's "hello" needs.
//
// A source address is no proof in UDP, but a forged random source rarely
// sends twice, while a phone repeats its hello. So sources are of three
// standings, served in this order of priority:
//  - registered: the address of a registered message connection (TCP did
//    prove it): its own bucket only (perSourceRate a second, perSourceBurst
//    at once); there are never more of them than connections.
//  - known: a source that sent a hello before, within repeatWindowMs: its
//    own bucket, refilled at its fair share of its class's pool, and the
//    class's ceiling.
//  - new (a first hello): the class's newcomer bucket (newcomerShare of the
//    pool a second, as many at once) and the class's ceiling. A flood of new
//    sources spends only that share; the rest of the pool stays for the
//    sources seen before.
// Classes: local (the bound address's own network, and loopback: replies
// stay on that network) and remote (replies leave through a router), each
// with its pool (localRate, remoteRate). A known source's bucket refills at
// perSourceRate while its class's known sources are few; beyond that at
// pool / sources (the known sources of the last perSourceBurst /
// perSourceRate seconds). A class's ceiling: twice its pool a second, its
// pool at once, above the fair shares' sum so that it binds only while
// sources come and go.
//
// Replies wait in the socket's send queue while the kernel resolves their
// destination's link address, and a forged source of the local network is
// never resolved: its reply holds its share of the queue for seconds. So a
// first hello is answered only while the queue is less than a quarter
// full, a known source only while it is less than half full, a registered
// address whatever the queue holds: what forged sources make wait cannot
// take the room the sources seen before need.
//
// Memory is bounded and fixed: at most sourcesKept known sources (the least
// recently seen forgotten first; one quiet for the refill time, its bucket
// full again, as well), and the first hellos in a table of firstHelloSlots
// addresses (one slot per hash, the newest overwriting: a flood of new
// sources pushes a phone's first hello out only at a rate of flood /
// firstHelloSlots a second).
//
// Not thread-safe: one thread (the UDP thread) owns an instance.
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

struct UdpReplyLimits {
    double perSourceRate = 2;   // replies a second to one source address
    double perSourceBurst = 4;  // replies at once to one source address
    double localRate = 400;     // replies a second, shared by the local sources
    double remoteRate = 20;     // replies a second, shared by the other sources
    double newcomerShare = 0.05;  // of a class's pool: what first hellos may take
    size_t sourcesKept = 4096;  // known sources remembered at once
    size_t firstHelloSlots = 65536;  // first hellos remembered (16 bytes each)
    int64_t repeatWindowMs = 3000;  // a hello again within this makes its source known
};

class UdpReplyLimiter {
public:
    explicit UdpReplyLimiter(const UdpReplyLimits& limits = {});
    // Moves keep the index valid (a list's nodes move with it); copies would not.
    UdpReplyLimiter(UdpReplyLimiter&&) = default;
    UdpReplyLimiter& operator=(UdpReplyLimiter&&) = default;
    UdpReplyLimiter(const UdpReplyLimiter&) = delete;
    UdpReplyLimiter& operator=(const UdpReplyLimiter&) = delete;

    // The network whose sources are local (network byte order); loopback
    // sources are always local. Until it is set, only loopback is.
    void setLocalNetwork(uint32_t address, uint32_t mask);

    // The addresses of the registered message connections (network byte
    // order) as of `nowMs`; they replace the earlier list.
    void setRegisteredAddresses(std::vector<uint32_t> addresses, int64_t nowMs);
    // When the registered addresses were last set (INT64_MIN: never).
    int64_t registeredAsOfMs() const { return registeredAsOfMs_; }

    // True when a reply to `source` (network byte order) may go out at
    // `nowMs` (milliseconds of one monotonic clock, never decreasing) while
    // the send queue is `sendQueueFill` full (0..1); the reply's tokens are
    // then taken.
    bool allow(uint32_t source, int64_t nowMs, double sendQueueFill = 0.0);

    // Known sources remembered now (at most sourcesKept).
    size_t sourcesKept() const { return sources_.size(); }

private:
    struct Source {
        uint32_t address;
        bool local;
        double tokens;
        int64_t seenMs;  // the last hello, and the last refill
    };
    struct Bucket {
        double tokens = 0;
        int64_t atMs = 0;
        bool started = false;
        // Refills at `rate` a second up to `cap` (full at the first use),
        // then takes one token when there is one.
        bool take(double rate, double cap, int64_t nowMs);
    };
    struct FirstHello {
        uint32_t address = 0;
        int64_t atMs = 0;
        bool used = false;
    };

    bool isLocal(uint32_t source) const;
    bool isRegistered(uint32_t source) const;
    // True when `source` said hello within the repeat window; records this
    // hello either way.
    bool repeated(uint32_t source, int64_t nowMs);
    // The share of the per-source rate each known source of a class gets now (0..1].
    double fairFraction(bool local) const;
    void forget(std::list<Source>::iterator source);

    UdpReplyLimits limits_;
    int64_t refillMs_;  // a quiet source's bucket is full again after this
    uint32_t localNetwork_ = 0;
    uint32_t localMask_ = 0xFFFFFFFFu;  // no network until set
    bool localSet_ = false;
    std::vector<uint32_t> registered_;  // sorted
    int64_t registeredAsOfMs_ = INT64_MIN;
    // Known sources, most recently seen first.
    std::list<Source> sources_;
    std::unordered_map<uint32_t, std::list<Source>::iterator> index_;
    size_t localCount_ = 0;
    std::vector<FirstHello> firstHellos_;  // firstHelloSlots slots
    Bucket localCeiling_, remoteCeiling_;
    Bucket localNewcomers_, remoteNewcomers_;
};
