// The desktop's arrow cursor on the test X server: a window showing the
// theme's "left_ptr" takes our pointer file, loses it again on restore, and
// keeps what it has when a file does not load.
#include "cursor_builder.h"
#include "platform/linux/cursor_file.h"
#include "platform/system_cursor.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that clash with it.
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

const std::string kArtwork = std::string(QV_SOURCE_DIR) + "/resources/cursor/";

struct ShownCursor {
    int width = 0;
    int height = 0;
    int hotspotX = 0;
    int hotspotY = 0;
    std::vector<uint32_t> pixels;  // premultiplied 0xAARRGGBB
    bool operator==(const ShownCursor&) const = default;
};

// What the server should show for a decoded frame.
ShownCursor expected(const CursorFrame& frame)
{
    ShownCursor c {frame.width, frame.height, frame.hotspotX, frame.hotspotY, {}};
    for (uint32_t p : frame.pixels) {
        uint32_t a = p >> 24;
        auto scale = [a](uint32_t v) { return (v * a + 127) / 255; };
        c.pixels.push_back(a << 24 | scale(p >> 16 & 0xFF) << 16 | scale(p >> 8 & 0xFF) << 8 | scale(p & 0xFF));
    }
    return c;
}

class SystemCursorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* name = std::getenv("QV_TEST_DISPLAY");
        if (!name || !*name)
            GTEST_SKIP() << "no test X server (QV_TEST_DISPLAY)";
        setenv("DISPLAY", name, 1);
        for (int attempt = 0; attempt < 10 && !display_; ++attempt) {
            if (attempt)
                poll(nullptr, 0, 20);
            display_ = XOpenDisplay(nullptr);
        }
        ASSERT_NE(display_, nullptr);
        restoreSystemCursors();  // an earlier run may have left the arrow replaced

        // The window's cursor is the arrow by name, as a toolkit's would be.
        Cursor arrow = XcursorLibraryLoadCursor(display_, "left_ptr");
        if (!arrow)
            arrow = XCreateFontCursor(display_, XC_left_ptr);
        XFixesSetCursorName(display_, arrow, "left_ptr");
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.cursor = arrow;
        attributes.event_mask = StructureNotifyMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 50, 50, 200, 200, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWCursor | CWEventMask,
                                &attributes);
        XFreeCursor(display_, arrow);
        XMapRaised(display_, window_);
        XEvent e;
        do
            XWindowEvent(display_, window_, StructureNotifyMask, &e);
        while (e.type != MapNotify);
        XWarpPointer(display_, None, window_, 0, 0, 0, 0, 100, 100);
        XSync(display_, False);
        before_ = shown();
        ASSERT_GT(before_.width, 0);
    }

    void TearDown() override
    {
        if (!display_)
            return;
        restoreSystemCursors();
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    ShownCursor shown()
    {
        XSync(display_, False);
        ShownCursor c;
        XFixesCursorImage* image = XFixesGetCursorImage(display_);
        if (!image)
            return c;
        c = {image->width, image->height, image->xhot, image->yhot, {}};
        for (int i = 0; i < image->width * image->height; ++i)
            c.pixels.push_back(uint32_t(image->pixels[i]));
        XFree(image);
        return c;
    }

    // The server changes the sprite at its own pace; waits up to a second.
    bool becomes(const std::function<bool(const ShownCursor&)>& wanted)
    {
        for (int i = 0; i < 100; ++i) {
            if (wanted(shown()))
                return true;
            poll(nullptr, 0, 10);
        }
        return false;
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    ShownCursor before_;
};

TEST_F(SystemCursorTest, StillPointerReplacesTheArrowUntilRestored)
{
    std::optional<CursorFile> file = loadCursorFile(kArtwork + "0.cur");
    ASSERT_TRUE(file);
    const ShownCursor ours = expected(file->frames[0]);
    ASSERT_NE(ours, before_);

    ASSERT_TRUE(applySystemArrowCursor(kArtwork + "0.cur"));
    EXPECT_TRUE(becomes([&](const ShownCursor& c) { return c == ours; }));
    EXPECT_EQ(shown().hotspotX, 1);
    EXPECT_EQ(shown().hotspotY, 1);

    restoreSystemCursors();
    EXPECT_TRUE(becomes([&](const ShownCursor& c) { return c == before_; }));

    // A second round works the same: the restored arrows keep their names.
    ASSERT_TRUE(applySystemArrowCursor(kArtwork + "2.cur"));
    const ShownCursor heart = expected(loadCursorFile(kArtwork + "2.cur")->frames[0]);
    EXPECT_TRUE(becomes([&](const ShownCursor& c) { return c == heart; }));
    restoreSystemCursors();
    EXPECT_TRUE(becomes([&](const ShownCursor& c) { return c == before_; }));
}

TEST_F(SystemCursorTest, AnimatedPointerShowsItsFrames)
{
    std::optional<CursorFile> file = loadCursorFile(kArtwork + "1.ani");
    ASSERT_TRUE(file);
    ASSERT_TRUE(applySystemArrowCursor(kArtwork + "1.ani"));
    auto isFrame = [&](size_t index) {
        return [&, index](const ShownCursor& c) { return c == expected(file->frames[index]); };
    };
    // 6 jiffies a frame: the first and a later frame are both seen in time.
    EXPECT_TRUE(becomes(isFrame(0)));
    EXPECT_TRUE(becomes(isFrame(4)));
}

TEST_F(SystemCursorTest, FileThatDoesNotLoadChangesNothing)
{
    ASSERT_TRUE(applySystemArrowCursor(kArtwork + "4.cur"));
    const ShownCursor pen = expected(loadCursorFile(kArtwork + "4.cur")->frames[0]);
    ASSERT_TRUE(becomes([&](const ShownCursor& c) { return c == pen; }));

    const std::filesystem::path broken =
        std::filesystem::temp_directory_path() / ("broken." + std::to_string(getpid()) + ".ani");
    {
        std::ifstream in(kArtwork + "3.ani", std::ios::binary);
        ByteVector bytes(std::istreambuf_iterator<char>(in), {});
        setU32(bytes, 24, 99);  // more frames stated than held
        std::ofstream(broken, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      std::streamsize(bytes.size()));
    }
    EXPECT_FALSE(applySystemArrowCursor(broken.string()));
    EXPECT_FALSE(applySystemArrowCursor(kArtwork + "missing.cur"));
    EXPECT_FALSE(applySystemArrowCursor(""));
    poll(nullptr, 0, 100);
    EXPECT_EQ(shown(), pen);
    std::filesystem::remove(broken);
}

}  // namespace
