// The catch-alls' log line: where, the type and what(), once per place and
// type; a thread of startThread whose body throws is logged by its name.
#include "capture/common/handle.h"
#include "platform/caught_exception.h"
#include "../hub/net/log_capture.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t countOf(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// Logs from inside the handler, because logCaughtException is given only the place and has to find
// the exception while it is being handled.
template <typename Throw>
void catchAll(const char* where, Throw thrower)
{
    try {
        thrower();
    } catch (...) {
        logCaughtException(where);
    }
}

} // namespace

TEST(CaughtException, LogsPlaceTypeAndWhatOncePerKind)
{
    LogCapture log;
    for (int i = 0; i < 3; ++i)
        catchAll("test place A", [] { throw std::runtime_error("the reason"); });
    catchAll("test place A", [] { throw std::bad_alloc(); });
    catchAll("test place B", [] { throw std::runtime_error("another reason"); });
    // Both throws are of type int, so they are one kind whatever their values, and the second adds
    // no line.
    catchAll("test place B", [] { throw 7; });
    catchAll("test place B", [] { throw 8; });
    const std::string text = log.text();
    EXPECT_EQ(countOf(text, "test place A: caught std::runtime_error: the reason"), 1u) << text;
    EXPECT_EQ(countOf(text, "test place A: caught std::bad_alloc: std::bad_alloc"), 1u) << text;
    EXPECT_EQ(countOf(text, "test place B: caught std::runtime_error: another reason"), 1u) << text;
    EXPECT_EQ(countOf(text, "test place B: caught int"), 1u) << text;
    // Seven throws leave four lines: one for the three equal ones at A, one for bad_alloc, and two
    // at B.
    EXPECT_EQ(countOf(text, "\n"), 4u) << text;
}

TEST(CaughtException, AThreadWhoseBodyThrowsIsLoggedByItsName)
{
    LogCapture log;
    Handle thread = startThread([] { throw std::logic_error("broken"); }, "test thread");
    // The line is written on the other thread, so the log is read only after the wait on its
    // handle succeeds.
    ASSERT_TRUE(waitForEvent(thread, 10000));
    EXPECT_TRUE(log.contains("test thread: caught std::logic_error: broken")) << log.text();
}
