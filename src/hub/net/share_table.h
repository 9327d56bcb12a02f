#pragma once
// The one rule by which a newcomer gets a share of something peers hold at
// once (connections, handshakes, files, downloads, viewers): counts per
// client, per peer address and in total, and which holding gives way.
//
// - A client at its own share is refused.
// - An address at its share is refused, unless one of its own holdings is of
//   no use (not registered, or trickling below the floor): that one goes.
// - At the total, a newcomer from an address that holds less than the most
//   represented address is admitted, and one holding of that address goes,
//   the least useful first: not registered, then the slowest, then the one
//   quiet the longest. So a peer alone at its address is never the one that
//   goes while any address holds more, and filling the total from many
//   addresses closes the attackers' own holdings first.
// - When none of those may go yet (every one in its grace), that newcomer is
//   still admitted, beyond the total, up to the ceiling: a grace protects a
//   holding from newcomers, and the newcomer from a less represented
//   address is not the one to pay for it.
//
// The table is a snapshot: the owner adds what is held now (under its own
// lock) and asks once. No lock of its own; any thread.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

struct ShareLimits {
    size_t perClient = std::numeric_limits<size_t>::max();
    size_t perAddress = std::numeric_limits<size_t>::max();
    size_t total = std::numeric_limits<size_t>::max();
    // At most this many are held (see the rule above); 0: the total.
    size_t ceiling = 0;
};

// One thing a peer holds now, as the rule weighs it.
struct ShareHolding {
    int64_t client = 0;
    uint32_t address = 0;     // network order
    bool registered = true;   // its peer announced itself
    bool trickling = false;   // it moved less than the floor over its window
    uint64_t bytesPerSecond = 0;  // over its window; higher is more useful
    int64_t quietSinceMs = 0;     // the last progress (any clock); earlier is less useful
    bool mayGo = true;            // false: not to be closed now (a handshake in its grace)
};

struct ShareAdmission {
    bool admitted = false;
    // Index (in the order added) of the holding to end for the newcomer; -1: none.
    int evict = -1;
    // Why the newcomer was refused, or why the holding goes; for the log.
    std::string why;
};

class ShareTable {
public:
    explicit ShareTable(const ShareLimits& limits) : limits_(limits) {}

    void add(const ShareHolding& holding) { held_.push_back(holding); }

    size_t total() const { return held_.size(); }
    size_t ofClient(int64_t client) const;
    size_t ofAddress(uint32_t address) const;

    // Whether a newcomer of `client` at `address` may hold one more (see the
    // rule above).
    ShareAdmission admit(int64_t client, uint32_t address) const;
    // The least useful holding of `address` that may go (its index); -1: none.
    int leastUsefulOf(uint32_t address) const;

private:
    // Index of the least useful holding among those that may go and pass
    // `pick`; -1 when none.
    template <typename Pick>
    int leastUseful(Pick pick) const;

    ShareLimits limits_;
    std::vector<ShareHolding> held_;
};
