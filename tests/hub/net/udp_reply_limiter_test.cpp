// The discovery port's reply limits on a clock of the test's own: one
// source's bucket step by step, then floods from many sources beside a phone,
// forged sources that never repeat among them.
#include "hub/net/udp_reply_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <vector>

namespace {

// 198.18.0.0/16 is the local network; 203.0.113.0/24 and above are remote.
constexpr uint32_t kLocalNetwork = 0xC6120000u;
uint32_t local(uint32_t host) { return htonl(kLocalNetwork + host); }
uint32_t remote(uint32_t n) { return htonl(0xCB007100u + n); }

UdpReplyLimiter makeLimiter(const UdpReplyLimits& limits = {})
{
    UdpReplyLimiter limiter(limits);
    limiter.setLocalNetwork(local(1), htonl(0xFFFF0000u));
    return limiter;
}

TEST(UdpReplyLimiter, oneSourceHasItsBurstThenItsRate)
{
    struct Step {
        int64_t atMs;
        uint32_t source;
        int hellos;
        int answered;
    };
    // 2 a second, 4 at once; a source quiet for 2 s starts afresh. The
    // first hello is answered from the newcomers' share, the burst follows.
    const Step steps[] = {
        {1000, local(2), 6, 5},   // the first hello, then the burst
        {1000, local(3), 5, 5},   // another source has its own
        {1499, local(2), 1, 0},   // not yet a whole token again
        {1500, local(2), 2, 1},   // one token in 500 ms
        {2500, local(2), 3, 2},   // two in the next second
        {4499, local(2), 5, 3},   // 3.998 tokens after 1999 ms
        {6500, local(2), 5, 4},   // quiet for 2001 ms: its bucket full again
        {6500, remote(1), 5, 5},  // remote sources have the same share
        {6500, htonl(0x7F000001u), 5, 5},  // and loopback (a program of this machine)
    };
    UdpReplyLimiter limiter = makeLimiter();
    for (const Step& s : steps) {
        int answered = 0;
        for (int i = 0; i < s.hellos; ++i)
            answered += limiter.allow(s.source, s.atMs) ? 1 : 0;
        EXPECT_EQ(answered, s.answered) << "at " << s.atMs << " ms from " << std::hex << ntohl(s.source);
    }
}

TEST(UdpReplyLimiter, aFloodFromManySourcesLeavesAPhoneAnsweredAndTheTotalBounded)
{
    enum class Kind { localSources, remoteSources, newLocalEachTime, newRemoteEachTime, randomLocal };
    struct Flood {
        const char* what;
        Kind kind;
        uint32_t sources;    // cycled through (the "new each time" kinds: never the same twice)
        int perMs;           // hellos of the flood a millisecond
        int phoneAnswered;   // of 10 local hellos, one a second; -1: not claimed
        int mostPerSecond;   // replies to the flood in any second, at most
    };
    // For 10 s; the phone at 198.18.0.2. A class sends at most twice its
    // pool a second, its pool more in the first one.
    const Flood floods[] = {
        {"26 local addresses", Kind::localSources, 26, 11, 10, 2 * 26 + 4 * 26},
        {"64 local addresses", Kind::localSources, 64, 11, 10, 2 * 64 + 4 * 64},
        {"every other address of the phone's /24", Kind::localSources, 252, 11, 9, 1200},
        // First hellos spend only the newcomers' share (a twentieth of the
        // pool a second, as many at once); the phone's repeated hellos are
        // served from the rest.
        {"remote addresses, each one new", Kind::newRemoteEachTime, 0, 11, 9, 10},
        {"600 remote addresses", Kind::remoteSources, 600, 11, 10, 60},
        // Forged random sources of the /16 at 1 000 a second: a few repeat
        // within the repeat window, most are first hellos.
        {"random local addresses, 1 000 a second", Kind::randomLocal, 0, 1, 9, 150},
        // Every address of the /16 in turn, each again after 6 s: past the
        // repeat window, first hellos all.
        {"local addresses in turn", Kind::newLocalEachTime, 0, 11, 8, 200},
        // Random ones at 11 000 a second mostly come again within the
        // window: known sources by then, faster than any fair share serves
        // a phone; only the total is bounded.
        {"random local addresses, 11 000 a second", Kind::randomLocal, 0, 11, -1, 1200},
    };
    for (const Flood& f : floods) {
        UdpReplyLimiter limiter = makeLimiter();
        int phone = 0;
        std::vector<int> perSecond(10, 0);
        uint32_t next = 0;
        uint32_t random = 12345;
        for (int64_t ms = 0; ms < 10000; ++ms) {
            const int64_t now = 1000 + ms;
            for (int i = 0; i < f.perMs; ++i, ++next) {
                uint32_t source = 0;
                switch (f.kind) {
                case Kind::localSources: source = local(3 + next % f.sources); break;
                case Kind::remoteSources: source = remote(next % f.sources); break;
                case Kind::newLocalEachTime: source = local(3 + next % 65000); break;
                case Kind::newRemoteEachTime: source = remote(next); break;
                case Kind::randomLocal:
                    random = random * 1103515245u + 12345u;  // a fixed sequence
                    source = local(3 + (random >> 8) % 65000);
                    break;
                }
                perSecond[ms / 1000] += limiter.allow(source, now) ? 1 : 0;
            }
            if (ms % 1000 == 500)
                phone += limiter.allow(local(2), now) ? 1 : 0;
            ASSERT_LE(limiter.sourcesKept(), UdpReplyLimits{}.sourcesKept) << f.what;
        }
        if (f.phoneAnswered >= 0)
            EXPECT_GE(phone, f.phoneAnswered) << f.what;
        EXPECT_LE(*std::max_element(perSecond.begin(), perSecond.end()), f.mostPerSecond) << f.what;
        std::printf("%-44s phone %d of 10, flood answered %d in its busiest second\n", f.what, phone,
                    *std::max_element(perSecond.begin(), perSecond.end()));
    }
}

// First hellos that drain the newcomers' share leave a phone's second hello
// answered; known sources that drain a class's ceiling leave a registered
// connection's address answered.
TEST(UdpReplyLimiter, aRepeatedHelloAndARegisteredAddressComeFirst)
{
    UdpReplyLimiter limiter = makeLimiter();
    uint32_t next = 0;
    auto flood = [&](int64_t from, int64_t to, bool repeating) {
        for (int64_t ms = from; ms < to; ++ms)
            for (int i = 0; i < 11; ++i, ++next)
                limiter.allow(local(10 + (repeating ? next % 2000 : next % 60000)), ms);
    };
    flood(1000, 2001, false);  // its last millisecond took what the share had
    EXPECT_FALSE(limiter.allow(local(2), 2000)) << "a first hello while the newcomers' share is spent";
    flood(2001, 2500, false);
    EXPECT_TRUE(limiter.allow(local(2), 2500)) << "the same source again";

    // 2 000 sources, each again every 180 ms: they are known, and spend the ceiling.
    limiter.setRegisteredAddresses({local(3)}, 2500);
    int registered = 0, other = 0;
    for (int s = 0; s < 5; ++s) {
        const int64_t at = 3000 + s * 1000;
        flood(at - 1000 + (s == 0 ? 500 : 0), at, true);
        registered += limiter.allow(local(3), at) ? 1 : 0;
        other += limiter.allow(local(4), at) ? 1 : 0;
    }
    EXPECT_EQ(registered, 5);
    std::printf("beside 2 000 known sources: registered %d of 5, unregistered %d of 5\n", registered, other);
}

// Replies to forged sources wait in the send queue for a link address that
// never comes: as it fills, first hellos stop first, then known sources;
// registered addresses go on.
TEST(UdpReplyLimiter, AFullingSendQueueIsKeptForTheSourcesSeenBefore)
{
    struct Case {
        double fill;
        bool newcomer, known, registered;
    };
    const Case cases[] = {{0.0, true, true, true}, {0.3, false, true, true}, {0.6, false, false, true},
                          {1.0, false, false, true}};
    for (const Case& c : cases) {
        UdpReplyLimiter limiter = makeLimiter();
        limiter.allow(local(3), 1000);  // known from its first hello on
        limiter.setRegisteredAddresses({local(4)}, 1000);
        EXPECT_EQ(limiter.allow(local(2), 1500, c.fill), c.newcomer) << c.fill;
        EXPECT_EQ(limiter.allow(local(3), 1500, c.fill), c.known) << c.fill;
        EXPECT_EQ(limiter.allow(local(4), 1500, c.fill), c.registered) << c.fill;
    }
}

}  // namespace
