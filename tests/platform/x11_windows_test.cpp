// What a window shows, as the slide-show companion reads it to tell whether
// the office is still drawing into its document window.
#include "platform/x11_windows.h"

#include <gtest/gtest.h>

// Last: Xlib's macros (Status, None) break the GoogleTest headers.
#include "../media/x_paint_window.h"

namespace {

TEST(X11Windows, PictureDigestFollowsWhatTheWindowShows)
{
    ASSERT_TRUE(useTestDisplay());
    XPaintWindow window(40, 30, 320, 200, 0xFF0000);
    ASSERT_TRUE(window.ok());
    const uint64_t red = windowPictureDigest(window.id());
    ASSERT_NE(red, 0u);
    EXPECT_EQ(windowPictureDigest(window.id()), red) << "nothing drawn, the same picture";

    window.fill(0x00FF00);
    const uint64_t green = windowPictureDigest(window.id());
    EXPECT_NE(green, 0u);
    EXPECT_NE(green, red);

    {
        // One pixel's worth of change is a change too.
        XPaintWindow dot(200, 130, 1, 1, 0x0000FF);
        ASSERT_TRUE(dot.ok());
        EXPECT_NE(windowPictureDigest(window.id()), green);
    }
    window.fill(0xFF0000);
    EXPECT_EQ(windowPictureDigest(window.id()), red) << "the same picture again, the same digest";
}

TEST(X11Windows, PictureDigestOfAWindowThatIsGoneIsZero)
{
    ASSERT_TRUE(useTestDisplay());
    unsigned long id = 0;
    {
        XPaintWindow window(0, 0, 64, 64, 0xFFFFFF);
        ASSERT_TRUE(window.ok());
        id = window.id();
        ASSERT_NE(windowPictureDigest(id), 0u);
    }
    EXPECT_EQ(windowPictureDigest(id), 0u);
    EXPECT_EQ(windowPictureDigest(0), 0u);
}

}  // namespace
