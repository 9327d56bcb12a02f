#pragma once
// How many replies the discovery port sends, per source address and in
// total, so that a flood from many sources (real or forged) neither makes
// the hub a reflector nor starves a phone's "hello".
//
// Each source has a token bucket (perSourceRate a second, perSourceBurst at
// once). Sources fall into two classes: local (the bound address's own
// network, and loopback: replies stay on that network) and remote (replies
// leave through a router). A class's pool (localRate, remoteRate) is shared
// fairly by the sources of the class seen in the last perSourceBurst /
// perSourceRate seconds: while there are few of them, each has its full
// per-source rate; beyond that, each refills at pool / sources. On top, a
// class never sends more than twice its pool a second and its pool at once:
// a ceiling for sources that come and go faster than they are remembered.
//
// Memory is bounded: at most sourcesKept sources are remembered, the least
// recently seen forgotten first; a source quiet for the refill time (its
// bucket full again) is forgotten as well.
//
// Not thread-safe: one thread (the UDP thread) owns an instance.
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

struct UdpReplyLimits {
    double perSourceRate = 2;   // replies a second to one source address
    double perSourceBurst = 4;  // replies at once to one source address
    double localRate = 400;     // replies a second, shared by the local sources
    double remoteRate = 20;     // replies a second, shared by the other sources
    size_t sourcesKept = 4096;  // sources remembered at once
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

    // True when a reply to `source` (network byte order) may go out at
    // `nowMs` (milliseconds of one monotonic clock, never decreasing); the
    // reply's tokens are then taken.
    bool allow(uint32_t source, int64_t nowMs);

    // Sources remembered now (at most sourcesKept).
    size_t sourcesKept() const { return sources_.size(); }

private:
    struct Source {
        uint32_t address;
        bool local;
        double tokens;
        int64_t seenMs;  // the last hello, and the last refill
    };
    struct Ceiling {
        double tokens = 0;
        int64_t atMs = 0;
        bool started = false;
    };

    bool isLocal(uint32_t source) const;
    // The share of the per-source rate each source of a class gets now (0..1].
    double fairFraction(bool local) const;
    void forget(std::list<Source>::iterator source);

    UdpReplyLimits limits_;
    int64_t refillMs_;  // a quiet source's bucket is full again after this
    uint32_t localNetwork_ = 0;
    uint32_t localMask_ = 0xFFFFFFFFu;  // no network until set
    bool localSet_ = false;
    // Most recently seen first.
    std::list<Source> sources_;
    std::unordered_map<uint32_t, std::list<Source>::iterator> index_;
    size_t localCount_ = 0;
    Ceiling localCeiling_, remoteCeiling_;
};
