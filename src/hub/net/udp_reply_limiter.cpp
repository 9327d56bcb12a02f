#include "hub/net/udp_reply_limiter.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <iterator>

namespace {

// Adds what `rate` a second gave since `atMs`, up to `cap`.
double refilled(double tokens, double rate, double cap, int64_t atMs, int64_t nowMs)
{
    return std::min(cap, tokens + static_cast<double>(std::max<int64_t>(0, nowMs - atMs)) * rate / 1000.0);
}

}  // namespace

UdpReplyLimiter::UdpReplyLimiter(const UdpReplyLimits& limits)
    : limits_(limits)
{
    limits_.perSourceRate = std::max(limits_.perSourceRate, 0.001);
    limits_.perSourceBurst = std::max(limits_.perSourceBurst, 1.0);
    limits_.sourcesKept = std::max<size_t>(limits_.sourcesKept, 1);
    refillMs_ = static_cast<int64_t>(std::ceil(1000.0 * limits_.perSourceBurst / limits_.perSourceRate));
    index_.reserve(limits_.sourcesKept);
}

void UdpReplyLimiter::setLocalNetwork(uint32_t address, uint32_t mask)
{
    localMask_ = mask;
    localNetwork_ = address & mask;
    localSet_ = true;
}

bool UdpReplyLimiter::isLocal(uint32_t source) const
{
    if ((ntohl(source) >> 24) == 127)
        return true;
    return localSet_ && (source & localMask_) == localNetwork_;
}

double UdpReplyLimiter::fairFraction(bool local) const
{
    const size_t count = local ? localCount_ : sources_.size() - localCount_;
    const double pool = local ? limits_.localRate : limits_.remoteRate;
    if (count == 0)
        return 1.0;
    return std::clamp(pool / (static_cast<double>(count) * limits_.perSourceRate), 0.0, 1.0);
}

void UdpReplyLimiter::forget(std::list<Source>::iterator source)
{
    if (source->local)
        --localCount_;
    index_.erase(source->address);
    sources_.erase(source);
}

bool UdpReplyLimiter::allow(uint32_t address, int64_t nowMs)
{
    // Sources whose buckets are full again are no different from new ones.
    while (!sources_.empty() && nowMs - sources_.back().seenMs >= refillMs_)
        forget(std::prev(sources_.end()));

    auto found = index_.find(address);
    Source* source;
    if (found == index_.end()) {
        if (sources_.size() >= limits_.sourcesKept)
            forget(std::prev(sources_.end()));
        const bool local = isLocal(address);
        sources_.push_front(Source{address, local, 0.0, nowMs});
        index_.emplace(address, sources_.begin());
        if (local)
            ++localCount_;
        source = &sources_.front();
        // What a quiet source would have gathered at its share in the refill time.
        source->tokens = limits_.perSourceBurst * fairFraction(local);
    } else {
        sources_.splice(sources_.begin(), sources_, found->second);
        source = &sources_.front();
        const double rate = limits_.perSourceRate * fairFraction(source->local);
        source->tokens = refilled(source->tokens, rate, limits_.perSourceBurst, source->seenMs, nowMs);
        source->seenMs = nowMs;
    }
    if (source->tokens < 1.0)
        return false;

    // Twice the pool a second, the pool at once: above the fair shares'
    // sum, so that it binds only while sources come and go.
    Ceiling& ceiling = source->local ? localCeiling_ : remoteCeiling_;
    const double pool = source->local ? limits_.localRate : limits_.remoteRate;
    ceiling.tokens = ceiling.started ? refilled(ceiling.tokens, 2.0 * pool, pool, ceiling.atMs, nowMs) : pool;
    ceiling.atMs = nowMs;
    ceiling.started = true;
    if (ceiling.tokens < 1.0)
        return false;  // the source keeps its token
    ceiling.tokens -= 1.0;
    source->tokens -= 1.0;
    return true;
}
