/*
 * Decides with token buckets whether a hello gets a reply. allow() first drops sources that have
 * been quiet long enough, then classifies the address; a first hello draws on its class's newcomer
 * bucket, while a repeated, remembered or registered one gets a bucket of its own in sources_. The
 * list, index_ and localCount_ describe the same set and must change together. The list stays
 * ordered by last hello, which both ways of forgetting rely on.
 */
#include "hub/net/udp_reply_limiter.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <iterator>

namespace {

// Adds what `rate` a second gave since `atMs`, up to `cap`.
double refilled(double tokens, double rate, double cap, int64_t atMs, int64_t nowMs)
{
    // A time earlier than atMs adds nothing. With 1 token, a rate of 2 and 1500 ms gone, the
    // result is 4.
    return std::min(cap, tokens + static_cast<double>(std::max<int64_t>(0, nowMs - atMs)) * rate / 1000.0);
}

}  // namespace

bool UdpReplyLimiter::Bucket::take(double rate, double cap, int64_t nowMs)
{
    tokens = started ? refilled(tokens, rate, cap, atMs, nowMs) : cap;
    atMs = nowMs;
    started = true;
    if (tokens < 1.0)
        return false;
    tokens -= 1.0;
    return true;
}

UdpReplyLimiter::UdpReplyLimiter(const UdpReplyLimits& limits)
    : limits_(limits)
{
    // The lower bounds keep the divisions by the rate finite, let a full bucket pay for one reply,
    // and leave at least one slot for the lookup in repeated().
    limits_.perSourceRate = std::max(limits_.perSourceRate, 0.001);
    limits_.perSourceBurst = std::max(limits_.perSourceBurst, 1.0);
    limits_.newcomerShare = std::clamp(limits_.newcomerShare, 0.0, 1.0);
    limits_.sourcesKept = std::max<size_t>(limits_.sourcesKept, 1);
    limits_.firstHelloSlots = std::max<size_t>(limits_.firstHelloSlots, 1);
    // With the defaults, 1000 * 4 / 2 gives 2000 ms.
    refillMs_ = static_cast<int64_t>(std::ceil(1000.0 * limits_.perSourceBurst / limits_.perSourceRate));
    index_.reserve(limits_.sourcesKept);
    firstHellos_.resize(limits_.firstHelloSlots);
}

void UdpReplyLimiter::setLocalNetwork(uint32_t address, uint32_t mask)
{
    localMask_ = mask;
    localNetwork_ = address & mask;
    localSet_ = true;
}

void UdpReplyLimiter::setRegisteredAddresses(std::vector<uint32_t> addresses, int64_t nowMs)
{
    // isRegistered() searches by bisection, which needs this order.
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    registered_ = std::move(addresses);
    registeredAsOfMs_ = nowMs;
}

bool UdpReplyLimiter::isLocal(uint32_t source) const
{
    if ((ntohl(source) >> 24) == 127)
        return true;
    return localSet_ && (source & localMask_) == localNetwork_;
}

bool UdpReplyLimiter::isRegistered(uint32_t source) const
{
    return std::binary_search(registered_.begin(), registered_.end(), source);
}

bool UdpReplyLimiter::repeated(uint32_t source, int64_t nowMs)
{
    // Fibonacci hashing: neighbouring addresses land far apart.
    const uint64_t hash = static_cast<uint64_t>(ntohl(source)) * 0x9E3779B97F4A7C15ull;
    // Scales the upper 32 bits to the table size without a division: 0x80000000 with 65536 slots
    // gives slot 32768.
    FirstHello& slot = firstHellos_[((hash >> 32) * firstHellos_.size()) >> 32];  // the top bits
    const bool again = slot.used && slot.address == source && nowMs - slot.atMs < limits_.repeatWindowMs;
    // Recorded even if the reply is then refused, so a phone turned away once counts as known when
    // it repeats within the window.
    slot = FirstHello{source, nowMs, true};
    return again;
}

double UdpReplyLimiter::fairFraction(bool local) const
{
    const size_t count = local ? localCount_ : sources_.size() - localCount_;
    const double pool = local ? limits_.localRate : limits_.remoteRate;
    if (count == 0)
        return 1.0;
    // With the defaults, 10 remote sources still get the full rate (20 / (10 * 2) = 1), while 40
    // get a quarter of it.
    return std::clamp(pool / (static_cast<double>(count) * limits_.perSourceRate), 0.0, 1.0);
}

void UdpReplyLimiter::forget(std::list<Source>::iterator source)
{
    // Uses the class stored at insertion, so the count stays right even if the local network was
    // set anew since.
    if (source->local)
        --localCount_;
    // The index entry goes first, because its key is read from the list node.
    index_.erase(source->address);
    sources_.erase(source);
}

bool UdpReplyLimiter::allow(uint32_t address, int64_t nowMs, double sendQueueFill)
{
    // Sources whose buckets are full again are no different from new ones.
    while (!sources_.empty() && nowMs - sources_.back().seenMs >= refillMs_)
        forget(std::prev(sources_.end()));

    const bool local = isLocal(address);
    const bool registered = isRegistered(address);
    const bool again = repeated(address, nowMs);
    const double pool = local ? limits_.localRate : limits_.remoteRate;
    Bucket& ceiling = local ? localCeiling_ : remoteCeiling_;

    auto found = index_.find(address);
    if (found == index_.end() && !registered && !again) {
        // A first hello: from the newcomers' share, and under the ceiling.
        if (sendQueueFill >= 0.25)
            return false;
        Bucket& newcomers = local ? localNewcomers_ : remoteNewcomers_;
        const double share = pool * limits_.newcomerShare;
        // A share below one token could never pay for a reply. By default it is 20 for local
        // sources and 1 for remote ones.
        if (share < 1.0 || !newcomers.take(share, share, nowMs))
            return false;
        if (!ceiling.take(2.0 * pool, pool, nowMs)) {
            newcomers.tokens += 1.0;  // not sent: the share keeps its token
            return false;
        }
        return true;
    }

    Source* source;
    if (found == index_.end()) {
        if (sources_.size() >= limits_.sourcesKept)
            forget(std::prev(sources_.end()));
        // Inserted and counted before fairFraction() is asked, so the newcomer is part of the
        // division: the 40th remote source starts with 4 * 0.25 = 1 token and is answered, the
        // 41st with about 0.98 and is not.
        sources_.push_front(Source{address, local, 0.0, nowMs});
        index_.emplace(address, sources_.begin());
        if (local)
            ++localCount_;
        source = &sources_.front();
        // What a quiet source would have gathered at its share in the refill time.
        source->tokens = limits_.perSourceBurst * (registered ? 1.0 : fairFraction(local));
    } else {
        // splice moves the node without invalidating the iterator kept in index_.
        sources_.splice(sources_.begin(), sources_, found->second);
        source = &sources_.front();
        const double rate = limits_.perSourceRate * (registered ? 1.0 : fairFraction(local));
        source->tokens = refilled(source->tokens, rate, limits_.perSourceBurst, source->seenMs, nowMs);
        // Moved forward even if the reply is refused, since the elapsed time has already been
        // turned into tokens.
        source->seenMs = nowMs;
    }
    // Tested before the ceiling, so a source without a token uses up nothing of its class's
    // allowance.
    if (source->tokens < 1.0 || (!registered && sendQueueFill >= 0.5))
        return false;
    // A registered address is bounded by its own bucket alone: there are no
    // more of them than message connections.
    if (!registered && !ceiling.take(2.0 * pool, pool, nowMs))
        return false;  // the source keeps its token
    source->tokens -= 1.0;
    return true;
}
