// The video surface under Qt's offscreen platform: the drawing runs through
// SDL's software renderer and the probes read the painted control.
#include "media/video_geometry.h"
#include "media/video_static.h"
#include "video_test_support.h"
#include "platform/window_message.h"

#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Coordinates are pixels of the grabbed image, counted from its top left; the colour is the name
// that `colourName` must give for that pixel.
struct Probe { int x, y; const char* colour; };

class VideoStaticTest : public ::testing::Test {
protected:
    // Qt needs an application object before the first widget is built, so it is made once ahead of
    // the suite's tests. The geometry test below uses plain `TEST` because it only does
    // arithmetic.
    static void SetUpTestSuite() { ensureApplication("offscreen"); }

    // The control as it paints now.
    static QImage painted(CVideoStatic& control) { return control.grab().toImage(); }

    // `what` names the paint being judged, so a failure tells which step of a test with several
    // paints went wrong. EXPECT rather than ASSERT lets the remaining probes report too, which
    // shows whether a picture is shifted, turned or missing.
    static void expectColours(const QImage& image, std::initializer_list<Probe> probes, const std::string& what)
    {
        for (const Probe& p : probes)
            EXPECT_STREQ(colourName(image.pixel(p.x, p.y)), p.colour) << what << " at " << p.x << "," << p.y;
    }
};

} // namespace

TEST(VideoGeometry, FitsCentresAndTurnsByQuarters)
{
    // The destination is the rectangle before turning; the angle is then applied about its centre.
    // At 90 degrees the turned picture is 720 x 1280, which fits a height of 1080 at a width of
    // 607.5, rounded to 608. Unturned that is 1080 x 608, centred at x (1920 - 1080) / 2 = 420 and
    // y (1080 - 608) / 2 = 236.
    struct Case { int rotation; bool stretched; VideoRect destination; double angle; };
    // 1280 x 720 on 1920 x 1080.
    const Case cases[] = {
        {0, false, {0, 0, 1920, 1080}, 0},
        {90, false, {420, 236, 1080, 608}, 90},   // drawn turned: 608 wide, 1080 high, centred
        {180, false, {0, 0, 1920, 1080}, 180},
        {270, false, {420, 236, 1080, 608}, 270},
        {-90, false, {420, 236, 1080, 608}, -90}, // odd quarter, turned the other way
        {90, true, {0, 0, 1920, 1080}, 0},        // the Miracast companion: stretched, not turned
    };
    for (const Case& c : cases) {
        VideoPlacement place = placePicture(1920, 1080, 1280, 720, c.rotation, c.stretched);
        EXPECT_EQ(place.destination, c.destination) << c.rotation;
        // The angle keeps its sign: -90 stays -90 and is not folded to 270.
        EXPECT_EQ(place.angle, c.angle) << c.rotation;
    }
    // Narrow pictures get bars left and right, wide ones above and below.
    EXPECT_EQ(putCenter(VideoRect{0, 0, 400, 300}, 100, 200), (VideoRect{125, 0, 150, 300}));
    EXPECT_EQ(putCenter(VideoRect{0, 0, 400, 300}, 200, 100), (VideoRect{0, 50, 400, 200}));
    // A picture without width yields an empty rectangle instead of a division by zero.
    EXPECT_EQ(putCenter(VideoRect{10, 20, 400, 300}, 0, 100).width, 0);
    // The icon sits flush in the top right corner: 1920 - 48 = 1872.
    EXPECT_EQ(closeIconRect(1920, 48, 48), (VideoRect{1872, 0, 48, 48}));
}

TEST_F(VideoStaticTest, CloseIconIs48By48InTheTreeAndCompiledIn)
{
    // A file that is missing or unreadable gives a null image of size 0 x 0, so the size checks
    // also prove that both copies load.
    const QImage inTree(QStringLiteral(QV_SOURCE_DIR "/resources/images/close_icon_168.png"));
    EXPECT_EQ(inTree.size(), QSize(48, 48));
    EXPECT_TRUE(inTree.hasAlphaChannel());
    EXPECT_EQ(QImage(QStringLiteral(":/media/close_icon_168.png")).size(), QSize(48, 48));
}

TEST_F(VideoStaticTest, DrawsFittedCentredAndTurnedWithBlackBars)
{
    CVideoStatic control;
    control.resize(400, 300);
    EXPECT_FALSE(control.drawsOnNativeWindow());
    auto picture = quadrantPicture(200, 100);
    control.updateFrame(200, 100, picture.data());

    // Rotation 0: 400 x 200 at y 50, bars above and below; icon top right.
    expectColours(painted(control),
                  {{100, 100, "red"}, {300, 100, "blue"}, {100, 200, "green"}, {300, 200, "white"},
                   {200, 20, "black"}, {200, 280, "black"}, {376, 24, "white"}, {354, 2, "black"}},
                  "rotation 0");

    // A quarter turn clockwise: 150 x 300 at x 125, bars left and right.
    struct Turn { int rotation; const char *topLeft, *topRight, *bottomLeft, *bottomRight; };
    // A clockwise quarter brings the picture's bottom left (green) to the top left and its top
    // left (red) to the top right. -90 must look exactly like 270.
    const Turn turns[] = {{90, "green", "red", "white", "blue"},
                          {270, "blue", "white", "red", "green"},
                          {-90, "blue", "white", "red", "green"}};
    // No new frame is handed over between the turns, so each paint has to draw the picture kept
    // from the first one.
    for (const Turn& t : turns) {
        control.setRotation(t.rotation);
        expectColours(painted(control),
                      {{160, 70, t.topLeft}, {240, 70, t.topRight}, {160, 230, t.bottomLeft},
                       {240, 230, t.bottomRight}, {60, 150, "black"}, {340, 150, "black"}},
                      "rotation " + std::to_string(t.rotation));
    }
    control.setRotation(180);
    expectColours(painted(control),
                  {{100, 100, "white"}, {300, 100, "green"}, {100, 200, "blue"}, {300, 200, "red"},
                   {200, 20, "black"}, {200, 280, "black"}},
                  "rotation 180");
}

TEST_F(VideoStaticTest, PictureBeforeTheFirstPaintIsShownAtTheFirstPaint)
{
    CVideoStatic control;
    control.resize(200, 100);
    auto picture = quadrantPicture(200, 100);
    control.updateFrame(200, 100, picture.data());
    // The second call finds a picture of the same size still waiting and must replace it without a
    // paint in between.
    control.updateFrame(200, 100, picture.data()); // same size, still before any paint
    expectColours(painted(control), {{50, 25, "red"}, {150, 75, "white"}}, "first paint");
}

TEST_F(VideoStaticTest, WorkerFramesRepaintThroughFrameReadyAndClearPaintsBlack)
{
    CVideoStatic control;
    control.resize(320, 180);
    control.show();
    auto first = quadrantPicture(160, 90);
    std::thread worker([&] { control.updateFrame(160, 90, first.data()); });
    worker.join();
    int frameReady = 0;
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            // The type is checked before the cast because the filter sees every event sent to the
            // control. Returning false afterwards lets the control still handle the message
            // itself.
            if (WindowMessage::isWindowMessage(e) && static_cast<WindowMessage*>(e)->message() == UM_FRAME_READY)
                ++*count;
            return false;
        }
    } counter(&frameReady);
    // The filter may be installed after the worker has finished: the message waits in this
    // thread's queue until `qWaitFor` runs the event loop, so it is still counted.
    control.installEventFilter(&counter);
    EXPECT_TRUE(QTest::qWaitFor([&] { return frameReady == 1; }, 2000));
    expectColours(painted(control), {{80, 45, "red"}, {240, 135, "white"}}, "worker frame");

    // A new size from the worker replaces the texture.
    std::vector<uint8_t> blue(64 * 64 * 4);
    // Bytes are B,G,R,A, so this sets full blue and full alpha. Fitted to 320 x 180, the square
    // becomes 180 x 180 at x 70, which leaves the probe at x 40 on a bar.
    for (size_t i = 0; i < blue.size(); i += 4) {
        blue[i] = 255;
        blue[i + 3] = 255;
    }
    worker = std::thread([&] { control.updateFrame(64, 64, blue.data()); });
    worker.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return frameReady == 2; }, 2000));
    expectColours(painted(control), {{160, 90, "blue"}, {40, 90, "black"}}, "new size");

    // A turn from another thread repaints the picture shown, turned, without a new one.
    worker = std::thread([&] { control.setRotation(90); });
    worker.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return control.paintedPlacement().rotation == 90; }, 2000));
    // The count is cumulative: two pictures and one turn, so the turn sent exactly one message.
    EXPECT_EQ(frameReady, 3);

    worker = std::thread([&] { control.clear(); });
    worker.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return frameReady == 4; }, 2000));
    // Clearing also resets the rotation left at 90 by the step before. The probe at (296, 24) is
    // the middle of the icon's place, (320 - 48) + 24, so black there shows that the icon is gone
    // as well.
    EXPECT_EQ(control.rotation(), 0);
    expectColours(painted(control), {{160, 90, "black"}, {296, 24, "black"}, {20, 20, "black"}}, "cleared");

    // A zero width and a null buffer are both ignored, and the control stays cleared.
    control.updateFrame(0, 64, blue.data());
    control.updateFrame(64, 64, nullptr);
    expectColours(painted(control), {{160, 90, "black"}}, "refused frames");
    control.removeEventFilter(&counter);
}

TEST_F(VideoStaticTest, TellsWhichPictureAPaintPresentedAndWhen)
{
    // `atUs` is compared directly with these values, so both must count microseconds of the steady
    // clock.
    const auto nowUs = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    CVideoStatic control;
    control.resize(160, 90);
    control.show();
    // Number 0 stands for no picture presented yet.
    EXPECT_EQ(control.lastPresented().number, 0u);
    auto picture = quadrantPicture(160, 90);
    const int64_t before = nowUs();
    std::thread worker([&] {
        control.updateFrame(160, 90, picture.data(), 7);
        control.updateFrame(160, 90, picture.data(), 8); // replaces 7 before any paint
    });
    // This thread is blocked here until both frames are in, so no paint can come between 7 and 8.
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return control.lastPresented().number == 8; }, 5000));
    const CVideoStatic::Presented shown = control.lastPresented();
    EXPECT_GE(shown.atUs, before);
    EXPECT_LE(shown.atUs, nowUs());
    // A paint without a new picture presents nothing new.
    control.repaint();
    // The time belongs to the picture's first paint; a repaint of the same picture must not move
    // it.
    EXPECT_EQ(control.lastPresented().atUs, shown.atUs);
    EXPECT_EQ(control.lastPresented().number, 8u);
}

TEST_F(VideoStaticTest, MiracastCompanionGetsAStretchedUnturnedPictureWithoutIcon)
{
    std::string tag = "win_mira";
    CVideoStatic control;
    // The tag is captured by reference, so the assignment further down changes what the control
    // reads later.
    control.setControllingTagSource([&] { return tag; });
    control.resize(400, 300);
    auto picture = quadrantPicture(200, 100);
    control.updateFrame(200, 100, picture.data());
    control.setRotation(90);
    // Stretched over 400 x 300, each quadrant is 200 x 150. Red at (150, 2) rules out the 50-pixel
    // bar of a fitted picture, blue at (376, 24) rules out the icon, and red still at the left
    // shows that the 90 degrees are ignored.
    expectColours(painted(control),
                  {{100, 75, "red"}, {300, 75, "blue"}, {100, 225, "green"}, {300, 225, "white"},
                   {376, 24, "blue"}, {150, 2, "red"}},
                  "stretched");

    // Another client: the icon is made again, and the rotation applies.
    tag = "android";
    control.setRotation(0);
    expectColours(painted(control), {{376, 24, "white"}, {200, 20, "black"}}, "icon back");
}

TEST_F(VideoStaticTest, FramesFromAWorkerWhilePaintingStayConsistent)
{
    CVideoStatic control;
    control.resize(160, 90);
    control.show();
    auto small = quadrantPicture(64, 36);
    auto large = quadrantPicture(320, 180);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            if (i % 2)
                control.updateFrame(64, 36, small.data());
            else
                control.updateFrame(320, 180, large.data());
            // Clears after i = 49, 99, 149 and 199, so the last one falls directly before the
            // final picture.
            if (i % 50 == 49)
                control.clear();
        }
        // Set apart from the loop so that the last picture is known; `done` follows it, so the
        // painting loop cannot end before it is handed over.
        control.updateFrame(64, 36, small.data());
        done = true;
    });
    while (!done) {
        // `repaint` paints at once while the worker keeps replacing pictures; `processEvents` then
        // delivers the messages the worker has queued.
        control.repaint();
        QCoreApplication::processEvents();
    }
    worker.join();
    // Handles messages that arrived after the loop's last round.
    QCoreApplication::processEvents();
    // Both sizes are 16:9 and fill the control without bars, so the quadrants are 80 x 45 and the
    // probes lie at their centres.
    expectColours(painted(control), {{40, 22, "red"}, {120, 67, "white"}}, "last frame");
}
