// The video surface on a real X display (Xvfb): the renderer is bound to the
// control's own native window, and the probes read the X server's pixels.
#include "media/sdl_setup.h"
#include "media/video_static.h"
#include "video_test_support.h"

#include <QPaintEvent>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class VideoNativeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("QV_TEST_DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "QV_TEST_DISPLAY is not set";
        setenv("DISPLAY", display, 1);
        ensureApplication("xcb");
        ASSERT_TRUE(initSdl());
    }
    void TearDown() override
    {
        if (std::getenv("QV_TEST_DISPLAY"))
            quitSdl();
    }
};

// Counts paints of the control; the paint itself is done by the control.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

TEST_F(VideoNativeTest, DrawsThroughARendererBoundToTheNativeWindow)
{
    QWidget top;
    top.resize(400, 300);
    auto* control = new CVideoStatic(&top);
    control->setGeometry(0, 0, 400, 300);
    ASSERT_TRUE(control->drawsOnNativeWindow());
    PaintCounter counter;
    control->installEventFilter(&counter);
    auto picture = quadrantPicture(200, 100);
    control->updateFrame(200, 100, picture.data()); // before the first paint
    top.show();
    ASSERT_TRUE(processEventsUntil(5000, [&] { return counter.paints > 0; }));
    processEventsUntil(300, [] { return false; });
    control->setRotation(90);
    control->update();
    const int before = counter.paints;
    ASSERT_TRUE(processEventsUntil(3000, [&] { return counter.paints > before; }));
    processEventsUntil(300, [] { return false; });
    ASSERT_TRUE(control->drawsOnNativeWindow()) << "no fallback to the software surface";

    QImage shot = top.screen()->grabWindow(control->winId()).toImage();
    ASSERT_EQ(shot.width(), 400);
    struct Probe { int x, y; const char* colour; };
    const Probe probes[] = {{160, 70, "green"}, {240, 70, "red"},    {160, 230, "white"},
                            {240, 230, "blue"}, {60, 150, "black"}, {376, 24, "white"}};
    for (const Probe& p : probes)
        EXPECT_STREQ(colourName(shot.pixel(p.x, p.y)), p.colour) << p.x << "," << p.y;
}
