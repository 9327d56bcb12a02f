// The one share rule: who is refused, who is admitted, and which holding
// gives way for a newcomer.
#include "hub/net/share_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t kA = 1, kB = 2, kC = 3, kPhone = 9;

ShareHolding held(uint32_t address, uint64_t bytesPerSecond, int64_t quietSince = 0, bool registered = true,
                  bool trickling = false, bool mayGo = true, int64_t client = 0)
{
    ShareHolding h;
    h.client = client ? client : int64_t(address) * 100 + quietSince;
    h.address = address;
    h.bytesPerSecond = bytesPerSecond;
    h.quietSinceMs = quietSince;
    h.registered = registered;
    h.trickling = trickling;
    h.mayGo = mayGo;
    return h;
}

TEST(ShareTable, TheNewcomerIsAdmittedOrRefusedAndTheLeastUsefulGoes)
{
    struct Case {
        const char* what;
        ShareLimits limits;
        std::vector<ShareHolding> holdings;
        uint32_t newcomer;
        bool admitted;
        int evict;  // index, -1: none
    };
    const Case cases[] = {
        {"below every share", {8, 4, 10}, {held(kA, 0), held(kB, 0)}, kPhone, true, -1},
        {"at the total: the most represented address's slowest goes",
         {8, 8, 5}, {held(kA, 900), held(kA, 100), held(kA, 500), held(kB, 0), held(kB, 0)}, kPhone, true, 1},
        {"a handshake goes before the slowest registered one",
         {8, 8, 4}, {held(kA, 10), held(kA, 900, 0, false), held(kA, 20), held(kB, 0)}, kPhone, true, 1},
        {"a trickling holding goes before a faster one, whatever its figure",
         {8, 8, 4}, {held(kA, 0), held(kA, 300, 0, true, true), held(kA, 0), held(kB, 0)}, kPhone, true, 1},
        {"among equals, the one quiet the longest",
         {8, 8, 4}, {held(kA, 0, 50), held(kA, 0, 20), held(kA, 0, 70), held(kB, 0)}, kPhone, true, 1},
        {"a phone alone at its address stays while another address holds more",
         {8, 8, 3}, {held(kPhone, 0), held(kA, 5000), held(kA, 5000)}, kC, true, 1},
        {"the newcomer's address holds as many as the most: refused",
         {8, 8, 4}, {held(kA, 0), held(kA, 0), held(kB, 0), held(kB, 0)}, kB, false, -1},
        {"holdings still in their grace do not go", {8, 8, 3},
         {held(kA, 0, 0, false, false, false), held(kA, 0, 0, false, false, false), held(kB, 0)}, kPhone, false, -1},
        {"one handshake in its grace at each address: a newcomer from none is admitted beyond the total",
         {8, 8, 3, 5},
         {held(kA, 0, 0, false, false, false), held(kB, 0, 0, false, false, false), held(kC, 0, 0, false, false, false)},
         kPhone, true, -1},
        {"and refused at the ceiling", {8, 8, 2, 3},
         {held(kA, 0, 0, false, false, false), held(kB, 0, 0, false, false, false), held(kC, 0, 0, false, false, false)},
         kPhone, false, -1},
        {"beyond the total, a newcomer from an address as represented as the most is still refused", {8, 8, 3, 5},
         {held(kA, 0, 0, false, false, false), held(kB, 0, 0, false, false, false), held(kC, 0, 0, false, false, false)},
         kA, false, -1},
        {"at the address's share its own useless holding goes",
         {8, 2, 100}, {held(kA, 10), held(kA, 0, 0, false)}, kA, true, 1},
        {"at the address's share with every holding useful: refused",
         {8, 2, 100}, {held(kA, 10), held(kA, 0)}, kA, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShareTable table(c.limits);
        for (const ShareHolding& h : c.holdings)
            table.add(h);
        const ShareAdmission a = table.admit(77, c.newcomer);
        EXPECT_EQ(a.admitted, c.admitted) << a.why;
        EXPECT_EQ(a.evict, c.evict) << a.why;
        if (!a.admitted)
            EXPECT_FALSE(a.why.empty());
    }
}

TEST(ShareTable, AClientAtItsShareIsRefusedWhateverTheRest)
{
    ShareTable table({2, 100, 100});
    table.add(held(kA, 0, 0, true, false, true, 5));
    table.add(held(kA, 0, 1, true, true, true, 5));
    const ShareAdmission a = table.admit(5, kA);
    EXPECT_FALSE(a.admitted);
    EXPECT_EQ(a.evict, -1);
    EXPECT_TRUE(table.admit(6, kA).admitted);
}

}  // namespace
