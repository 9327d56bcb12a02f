/*
 * Decides whether a newcomer may take a share and which present holding ends for it. admit() tests
 * the client's count, then the address's, then the total, and returns at the first test that
 * settles the matter. The victim is picked by leastUseful(), which combines a caller's filter with
 * the lessUseful order. Nothing is changed here: the caller ends the holding at the returned index
 * and records the newcomer itself.
 */
#include "hub/net/share_table.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace {

// Orders holdings from the least useful to the most.
bool lessUseful(const ShareHolding& a, const ShareHolding& b)
{
    // Tuples compare field by field and false sorts before true, so an unregistered holding moving
    // 5000 bytes per second still goes before a registered one that is trickling at 0. Speed and
    // quiet time matter only between equals in the earlier fields.
    return std::make_tuple(a.registered, !a.trickling, a.bytesPerSecond, a.quietSinceMs) <
           std::make_tuple(b.registered, !b.trickling, b.bytesPerSecond, b.quietSinceMs);
}

}  // namespace

size_t ShareTable::ofClient(int64_t client) const
{
    return size_t(std::count_if(held_.begin(), held_.end(), [&](const ShareHolding& h) { return h.client == client; }));
}

size_t ShareTable::ofAddress(uint32_t address) const
{
    return size_t(
        std::count_if(held_.begin(), held_.end(), [&](const ShareHolding& h) { return h.address == address; }));
}

template <typename Pick>
int ShareTable::leastUseful(Pick pick) const
{
    int best = -1;
    // The comparison is strict, so among equally useful holdings the one added first is chosen.
    for (size_t i = 0; i < held_.size(); ++i)
        if (held_[i].mayGo && pick(held_[i]) && (best < 0 || lessUseful(held_[i], held_[size_t(best)])))
            best = int(i);
    return best;
}

int ShareTable::leastUsefulOf(uint32_t address) const
{
    return leastUseful([address](const ShareHolding& h) { return h.address == address; });
}

ShareAdmission ShareTable::admit(int64_t client, uint32_t address) const
{
    ShareAdmission a;
    if (const size_t own = ofClient(client); own >= limits_.perClient) {
        a.why = "its client holds " + std::to_string(own) + " (at most " + std::to_string(limits_.perClient) + ")";
        return a;
    }
    const size_t here = ofAddress(address);
    if (here >= limits_.perAddress) {
        // This swap replaces a holding of the same address, so neither the address's count nor the
        // total grows, and the total is not tested on this path.
        a.evict = leastUseful([&](const ShareHolding& h) {
            return h.address == address && (!h.registered || h.trickling);
        });
        if (a.evict < 0) {
            a.why = "its address holds " + std::to_string(here) + " (at most " + std::to_string(limits_.perAddress) +
                    ")";
            return a;
        }
        a.admitted = true;
        a.why = "its address held its share (" + std::to_string(here) + "), and this one was of no use";
        return a;
    }
    if (held_.size() < limits_.total) {
        a.admitted = true;
        return a;
    }
    std::map<uint32_t, size_t> byAddress;
    for (const ShareHolding& h : held_)
        ++byAddress[h.address];
    size_t most = 0;
    for (const auto& [at, count] : byAddress)
        most = std::max(most, count);
    const std::string atTotal = std::to_string(held_.size()) + " held at once (at most " +
                                std::to_string(limits_.total) + ")";
    // Equality refuses too: with a total of 4 held as A 2, B 1, C 1, a newcomer from A is refused,
    // while one from B displaces a holding of A.
    if (here >= most) {
        a.why = atTotal + " and no address holds more than this one (" + std::to_string(here) + ")";
        return a;
    }
    // When several addresses tie for the most, their holdings compete together.
    a.evict = leastUseful([&](const ShareHolding& h) { return byAddress[h.address] == most; });
    if (a.evict < 0) {
        // With a ceiling of 0 the maximum is the total, which is already reached, so the newcomer
        // is refused. With a total of 64 and a ceiling of 80, it is admitted while 64 to 79 are
        // held, and evict stays -1.
        if (held_.size() < std::max(limits_.ceiling, limits_.total)) {
            a.admitted = true;
            a.why = atTotal + ", every holding of the most represented addresses (" + std::to_string(most) +
                    ") in its grace: admitted beyond the total";
            return a;
        }
        a.why = atTotal + " and none of the most represented addresses' may go yet";
        return a;
    }
    a.admitted = true;
    a.why = atTotal + ", its address the most represented (" + std::to_string(most) + ")";
    return a;
}
