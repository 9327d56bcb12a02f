#include "hub/app/command_line.h"
#include "hub/app/quorvane3_app.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, Table)
{
    // The count is not always the list's size: a single plain argument such as /x/a.pptx gives an
    // empty list but a count of 2.
    struct Case { Args argv; std::string command; Args list; int count; };
    const Case cases[] = {
        {{"prog"}, "", {}, 0},
        {{"prog", "Lumivex://quit"}, "quit", {"prog", "quit"}, 2},
        {{"prog", "LUMIVEX://Start,h,t"}, "start", {"prog", "start", "h", "t"}, 4},
        {{"prog", "Lumivex://start h t"}, "start", {"prog", "start", "h", "t"}, 4},
        {{"prog", "/x/a.pptx"}, "/x/a.pptx", {}, 2},
        {{"prog", "a", "b"}, "a", {"prog", "a", "b"}, 3},
        {{"prog", "Lumivex:/"}, "Lumivex:/", {}, 2},
        {{"prog", "Lumivex://"}, "", {"prog", ""}, 2},
        {{"prog", "Lumivex://start,h \"x\",t"}, "start", {"prog", "start", "h \"x\"", "t"}, 4},
    };
    for (const Case& c : cases) {
        CommandLine parsed = parseCommandLine(c.argv);
        std::string label = c.argv.size() > 1 ? c.argv[1] : "(none)";
        EXPECT_EQ(parsed.command, c.command) << label;
        EXPECT_EQ(parsed.arguments, c.list) << label;
        EXPECT_EQ(parsed.count, c.count) << label;
    }
}

// Half of the growth over 96 DPI is applied: 144 is 50% more, so the scale is 1.25.
TEST(DpiScale, Formula)
{
    EXPECT_FLOAT_EQ(dpiScaleFromDpi(96), 1.0f);
    EXPECT_FLOAT_EQ(dpiScaleFromDpi(144), 1.25f);
    EXPECT_FLOAT_EQ(dpiScaleFromDpi(192), 1.5f);
}

}  // namespace
