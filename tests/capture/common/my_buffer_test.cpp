/*
 * Pins how the byte buffer grows, shrinks and reports its size. Capacity and length are checked
 * apart, since emptying the buffer keeps its memory and growing it through getBuffer leaves the
 * length unchanged. Data leaves from the front, whether copied out by takeData or dropped by
 * eraseData.
 */
#include "capture/common/my_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string content(MyBuffer& b) { return std::string(b.getBuffer(), static_cast<size_t>(b.getLen())); }

TEST(MyBuffer, EmptyBufferAppendAllocatesExactly)
{
    MyBuffer b;
    EXPECT_EQ(b.getBuffer(), nullptr);
    // Appending nothing to an empty buffer must not allocate.
    b.appendBuffer(nullptr, 0);
    EXPECT_EQ(b.getCapacity(), 0);
    b.appendBuffer("abc", 3);
    EXPECT_EQ(b.getCapacity(), 3);
    b.appendBuffer("de", 2);
    EXPECT_EQ(b.getCapacity(), 5);
    EXPECT_EQ(content(b), "abcde");
}

TEST(MyBuffer, GrowingGetBufferKeepsStaleLength)
{
    MyBuffer b("hello", 5);
    void* grown = b.getBuffer(100);
    EXPECT_NE(grown, nullptr);
    EXPECT_EQ(b.getCapacity(), 100);
    EXPECT_EQ(b.getLen(), 5);  // old length is reported though the content is gone
    // A request below the capacity of 100 returns the same block.
    EXPECT_EQ(b.getBuffer(50), grown);
}

TEST(MyBuffer, EraseAndTakeCounts)
{
    struct Case { int n; int taken; std::string rest; };
    // A count of 9 is cut to the 5 bytes held; zero and negative counts remove nothing.
    const Case cases[] = {
        {2, 2, "cde"}, {5, 5, ""}, {9, 5, ""}, {0, 0, "abcde"}, {-3, 0, "abcde"},
    };
    for (const Case& c : cases) {
        MyBuffer take("abcde", 5);
        char out[16] = {};
        EXPECT_EQ(take.takeData(out, c.n), c.taken) << c.n;
        EXPECT_EQ(std::string(out, static_cast<size_t>(c.taken)), std::string("abcde", 5).substr(0, static_cast<size_t>(c.taken)));
        EXPECT_EQ(content(take), c.rest) << c.n;

        MyBuffer erase("abcde", 5);
        erase.eraseData(c.n);
        EXPECT_EQ(content(erase), c.rest) << c.n;
    }
}

TEST(MyBuffer, FillReplacesAndResetKeepsCapacity)
{
    // This constructor reserves 8192 bytes but starts with length 0.
    MyBuffer b(8192u, nullptr);
    EXPECT_EQ(b.getLen(), 0);
    b.fillBuffer("xyz", 3);
    EXPECT_EQ(content(b), "xyz");
    b.resetBuffer();
    EXPECT_EQ(b.getLen(), 0);
    EXPECT_EQ(b.getCapacity(), 8192);
    b.fillBuffer("0123456789", 10);
    b.eraseData(3);
    EXPECT_EQ(content(b), "3456789");
}

}  // namespace
