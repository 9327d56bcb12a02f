// The video surface on a real X display (Xvfb): turned pictures through the
// renderer bound to the control's own native window, unturned ones through
// the image shared with the server; the probes read the X server's pixels.
#include "media/sdl_setup.h"
#include "media/video_output_shared_image.h"
#include "media/video_static.h"
#include "video_test_support.h"
#include "../hub/net/log_capture.h"

#include <QPaintEvent>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <memory>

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
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 30000));
    QTest::qWait(300);
    control->setRotation(90);
    control->update();
    const int before = counter.paints;
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > before; }, 30000));
    QTest::qWait(300);
    ASSERT_TRUE(control->drawsOnNativeWindow()) << "no fallback to the software surface";

    QImage shot = top.screen()->grabWindow(control->winId()).toImage();
    ASSERT_EQ(shot.width(), 400);
    struct Probe { int x, y; const char* colour; };
    const Probe probes[] = {{160, 70, "green"}, {240, 70, "red"},    {160, 230, "white"},
                            {240, 230, "blue"}, {60, 150, "black"}, {376, 24, "white"}};
    for (const Probe& p : probes)
        EXPECT_STREQ(colourName(shot.pixel(p.x, p.y)), p.colour) << p.x << "," << p.y;
}

namespace {

// A picture of one colour in the decoder's YUV 4:2:0 planes (BT.601, limited
// range), or in B,G,R,A bytes.
ff::FramePtr colourPicture(CVideoStatic& control, int width, int height, QColor c, bool yuv)
{
    ff::FramePtr frame = control.pictureBuffer(width, height, yuv ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGRA);
    if (!frame)
        return frame;
    if (!yuv) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* px = frame->data[0] + size_t(y) * size_t(frame->linesize[0]) + size_t(x) * 4;
                px[0] = uint8_t(c.blue());
                px[1] = uint8_t(c.green());
                px[2] = uint8_t(c.red());
                px[3] = 255;
            }
        return frame;
    }
    const double r = c.red(), g = c.green(), b = c.blue();
    const auto luma = uint8_t(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0 + 0.5);
    const auto cb = uint8_t(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0 + 0.5);
    const auto cr = uint8_t(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0 + 0.5);
    const uint8_t values[3] = {luma, cb, cr};
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < (plane ? (height + 1) / 2 : height); ++y)
            std::memset(frame->data[plane] + size_t(y) * size_t(frame->linesize[plane]), values[plane],
                        size_t(plane ? (width + 1) / 2 : width));
    return frame;
}

// What the X server holds at the control's point, by name.
const char* shownAt(QWidget& top, const CVideoStatic& control, int x, int y)
{
    return colourName(top.screen()->grabWindow(control.winId()).toImage().pixel(x, y));
}

// What the X server holds there once it is `expected`, or after 30 s: a
// loaded machine maps and exposes the window late, and the paint after the
// expose puts the picture again.
const char* shownOnceAt(QWidget& top, const CVideoStatic& control, int x, int y, const char* expected)
{
    const char* shown = "";
    (void)QTest::qWaitFor([&] {  // the caller judges what it returns
        shown = shownAt(top, control, x, y);
        return std::strcmp(shown, expected) == 0;
    }, 30000);
    return shown;
}

} // namespace

// Unturned pictures go to the window through the shared image: fitted and
// centred on black with the close icon, from B,G,R,A and from YUV planes.
TEST_F(VideoNativeTest, UnturnedPicturesArePutWithoutTheRenderer)
{
    QWidget top;
    top.resize(400, 300);
    auto* control = new CVideoStatic(&top);
    control->setGeometry(0, 0, 400, 300);
    std::atomic<uint64_t> presented{0};
    control->setPresentedHook([&](uint64_t number) { presented = number; });
    auto picture = quadrantPicture(200, 100);
    control->updateFrame(200, 100, picture.data(), 1);
    top.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return presented == 1; }, 30000));
    EXPECT_STREQ(control->rendererName(), "native");
    struct Probe { int x, y; const char* colour; };
    const Probe probes[] = {{100, 100, "red"},  {300, 100, "blue"},  {100, 200, "green"}, {300, 200, "white"},
                            {200, 20, "black"}, {200, 280, "black"}, {376, 24, "white"}};
    for (const Probe& p : probes)
        EXPECT_STREQ(shownOnceAt(top, *control, p.x, p.y, p.colour), p.colour) << p.x << "," << p.y;

    // A portrait picture from the decoder's planes: new bars either side.
    ASSERT_TRUE(control->presentFrame(colourPicture(*control, 90, 160, Qt::green, true), 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return presented == 2; }, 30000));
    const Probe portrait[] = {{200, 150, "green"}, {100, 150, "black"}, {300, 150, "black"}, {376, 24, "white"}};
    for (const Probe& p : portrait)
        EXPECT_STREQ(shownOnceAt(top, *control, p.x, p.y, p.colour), p.colour) << p.x << "," << p.y;
}

// Pictures shown through the shared image while the picture was unturned
// leave the renderer's texture behind: turned again, the newest one shows.
TEST_F(VideoNativeTest, TurningAfterUnturnedPicturesShowsTheNewest)
{
    QWidget top;
    top.resize(400, 300);
    auto* control = new CVideoStatic(&top);
    control->setGeometry(0, 0, 400, 300);
    std::atomic<uint64_t> presented{0};
    control->setPresentedHook([&](uint64_t number) { presented = number; });
    control->setRotation(90);
    ASSERT_TRUE(control->presentFrame(colourPicture(*control, 160, 90, Qt::red, false), 1));
    top.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return presented == 1; }, 30000));
    EXPECT_STRNE(control->rendererName(), "native");
    EXPECT_STREQ(shownOnceAt(top, *control, 200, 150, "red"), "red");

    control->setRotation(0);
    ASSERT_TRUE(control->presentFrame(colourPicture(*control, 160, 90, Qt::blue, false), 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return presented == 2; }, 30000));
    EXPECT_STREQ(control->rendererName(), "native");
    EXPECT_STREQ(shownOnceAt(top, *control, 200, 150, "blue"), "blue");

    control->setRotation(90);
    PaintCounter counter;
    control->installEventFilter(&counter);
    control->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 30000));
    EXPECT_STRNE(control->rendererName(), "native");
    EXPECT_STREQ(shownOnceAt(top, *control, 200, 150, "blue"), "blue");
    EXPECT_STREQ(shownOnceAt(top, *control, 60, 150, "black"), "black") << "a turned 16:9 picture leaves bars either side";
}

namespace {

// The shared image as the surface's first output, made to give up on cue:
// its put fails (and, as the real one, it answers never from then on), or
// the server refuses it at the next prepare.
class GivingUpOutput : public VideoOutput {
public:
    enum class Failure { draw, prepare };
    GivingUpOutput(std::unique_ptr<VideoOutput> real, Failure failure, const bool& fail, bool& gone)
        : real_(std::move(real)), failure_(failure), fail_(fail), gone_(gone)
    {
    }
    ~GivingUpOutput() override { gone_ = true; }
    const char* name() const override { return real_->name(); }
    bool turns() const override { return real_->turns(); }
    Readiness prepare(WId window, int width, int height) override
    {
        if ((fail_ && failure_ == Failure::prepare) || putFailed_)
            return Readiness::never;
        return real_->prepare(window, width, height);
    }
    bool draw(const VideoDraw& frame) override
    {
        if (fail_ && failure_ == Failure::draw) {
            putFailed_ = true;
            return false;
        }
        return real_->draw(frame);
    }
    void release() override { real_->release(); }

private:
    std::unique_ptr<VideoOutput> real_;
    const Failure failure_;
    const bool& fail_;
    bool& gone_;
    bool putFailed_ = false;
};

} // namespace

// The shared image giving up mid-stream hands the picture it could not show
// to the renderer in the same paint; every picture is presented once. A
// failed put ends the output at the next paint's prepare.
TEST_F(VideoNativeTest, ASharedImageThatGivesUpMidStreamHandsThePictureToTheRenderer)
{
    for (const GivingUpOutput::Failure failure : {GivingUpOutput::Failure::draw, GivingUpOutput::Failure::prepare}) {
        SCOPED_TRACE(failure == GivingUpOutput::Failure::draw ? "put fails" : "server refuses");
        QWidget top;
        top.resize(400, 300);
        auto* control = new CVideoStatic(&top);
        control->setGeometry(0, 0, 400, 300);
        bool fail = false, gone = false;
        control->setSharedOutput(
            std::make_unique<GivingUpOutput>(SharedImageOutput::forToolkitDisplay(), failure, fail, gone));
        std::map<uint64_t, int> presented; // the hook runs on this thread
        control->setPresentedHook([&](uint64_t number) { ++presented[number]; });
        top.show();
        const QColor colours[] = {Qt::red, Qt::blue, Qt::green, Qt::white, Qt::red, Qt::blue};
        for (uint64_t n = 1; n <= 6; ++n) {
            fail = n == 4;
            const QColor c = colours[n - 1];
            ASSERT_TRUE(control->presentFrame(colourPicture(*control, 160, 90, c, n % 2 == 0), n));
            ASSERT_TRUE(QTest::qWaitFor([&] { return presented.count(n) > 0; }, 30000)) << n;
            EXPECT_EQ(std::string(control->rendererName()) == "native", n < 4) << n;
            EXPECT_STREQ(shownOnceAt(top, *control, 200, 150, colourName(c.rgb())), colourName(c.rgb())) << n;
            EXPECT_EQ(gone, n >= (failure == GivingUpOutput::Failure::draw ? 5u : 4u)) << n;
        }
        EXPECT_EQ(presented, (std::map<uint64_t, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}));
        EXPECT_EQ(control->replacedPictures(), 0u);
    }
}

namespace {

// The real shared image whose conversion fails while `fail` is set.
class FailingConversion : public SharedImageOutput {
public:
    FailingConversion(_XDisplay* display, const bool& fail) : SharedImageOutput(display), fail_(fail) {}

protected:
    bool convert(const AVFrame* source, AVFrame* target) override
    {
        return !fail_ && SharedImageOutput::convert(source, target);
    }

private:
    const bool& fail_;
};

size_t countOf(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

} // namespace

// Conversions that fail mid-stream hand their pictures to the renderer in
// the same paint, logged once; the next picture that converts goes through
// the shared image again. The surface says which output drew each, and
// records where it put the picture.
TEST_F(VideoNativeTest, AConversionThatFailsMidStreamHandsThePictureToTheRenderer)
{
    LogCapture log;
    QWidget top;
    top.resize(400, 300);
    auto* control = new CVideoStatic(&top);
    control->setGeometry(0, 0, 400, 300);
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_TRUE(x11 && x11->display());
    bool fail = false;
    control->setSharedOutput(std::make_unique<FailingConversion>(x11->display(), fail));
    std::map<uint64_t, int> presented;
    control->setPresentedHook([&](uint64_t number) { ++presented[number]; });
    top.show();
    struct Step { QColor colour; bool fails; const char* output; };
    const Step steps[] = {{Qt::red, false, "shared image"}, {Qt::blue, true, "renderer"}, {Qt::green, true, "renderer"},
                          {Qt::white, false, "shared image"}};
    for (uint64_t n = 1; n <= 4; ++n) {
        const Step& step = steps[n - 1];
        fail = step.fails;
        ASSERT_TRUE(control->presentFrame(colourPicture(*control, 160, 90, step.colour, n % 2 == 0), n));
        ASSERT_TRUE(QTest::qWaitFor([&] { return presented.count(n) > 0; }, 30000)) << n;
        EXPECT_STREQ(control->drawnBy(), step.output) << n;
        const char* colour = colourName(step.colour.rgb());
        EXPECT_STREQ(shownOnceAt(top, *control, 200, 150, colour), colour) << n;
    }
    EXPECT_EQ(presented, (std::map<uint64_t, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
    EXPECT_EQ(countOf(log.text(), "could not convert"), 1u) << log.text();

    const CVideoStatic::Placement placed = control->paintedPlacement();
    EXPECT_TRUE(placed.shown);
    EXPECT_EQ(placed.windowWidth, 400);
    EXPECT_EQ(placed.pictureWidth, 160);
    EXPECT_EQ(placed.place.destination, (VideoRect{0, 37, 400, 225}));
    // Turned, and recorded only once a paint has drawn it so.
    control->setRotation(90);
    EXPECT_EQ(control->paintedPlacement().rotation, 0);
    PaintCounter counter;
    control->installEventFilter(&counter);
    control->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 30000));
    EXPECT_EQ(control->paintedPlacement().rotation, 90);
    EXPECT_STREQ(control->drawnBy(), "renderer");
}
