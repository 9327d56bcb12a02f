// Time per 1920 x 1080 picture from the decoder's frame to the presented
// control: convert (YUV 4:2:0 -> BGRA, cached scaler), updateFrame (copy under
// the lock, post UM_FRAME_READY), then the event loop's repaint (texture
// upload, fitted copy, present), beside a bare memcpy of the same picture.
//
// usage: media_video_bench [frames]
// With DISPLAY set it runs on X11 and measures both the software surface and
// the renderer bound to the native window; without, Qt's offscreen platform
// and the software surface only.
#include "media/frame_converter.h"
#include "media/sdl_setup.h"
#include "media/video_static.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Pushes synthetic pictures one at a time through converter and control on the GUI thread, reading
// the clock between the steps. The platform is fixed before the application object exists, then
// the plain copy runs as a yardstick, then one surface run per drawing mode. Each surface run
// builds its own window, converter and source picture, so no state passes from one run to the
// next. An event filter on the control tells the loop that a picture has been painted, which ends
// that picture's timing.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Both figures sort the samples in place, so their order in time is lost. The index rounds down:
// 120 samples give values[60] as the median and values[108] as p90. An empty set gives 0.
struct Stats {
    std::vector<double> values;
    double median()
    {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0 : values[values.size() / 2];
    }
    double p90()
    {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0 : values[values.size() * 9 / 10];
    }
};

// Returning false lets the paint event go on to the control. The count rises before the control
// paints, but the waiting loops look at it only after processEvents returns.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// A decoded-looking picture: YUV 4:2:0 planes with a pattern moved by `frame`.
struct YuvPicture {
    std::vector<uint8_t> y, u, v;
    // v takes its size from u, so u must stay declared before v. Each chroma plane holds 960 x 540
    // = 518400 bytes.
    YuvPicture() : y(size_t(kWidth) * kHeight), u(size_t(kWidth / 2) * (kHeight / 2)), v(u.size()) {}
    void draw(int frame)
    {
        // Row 0 has luma 0 in frame 0 and 4 in frame 1, so successive pictures differ.
        for (int row = 0; row < kHeight; ++row)
            std::memset(&y[size_t(row) * kWidth], (row + frame * 4) & 0xFF, kWidth);
        std::memset(u.data(), (frame * 3) & 0xFF, u.size());
        std::memset(v.data(), 255 - ((frame * 5) & 0xFF), v.size());
    }
};

void runSurface(const char* label, CVideoStatic::Drawing drawing, int frames)
{
    QWidget top;
    top.resize(kWidth, kHeight);
    // The parent widget owns the control and deletes it when top leaves scope.
    auto* control = new CVideoStatic(&top, drawing);
    control->setGeometry(0, 0, kWidth, kHeight);
    PaintCounter counter;
    control->installEventFilter(&counter);
    top.show();
    QElapsedTimer wait;
    wait.start();
    // Keeps the window's first paint out of the samples; after 5 s the run goes on without it.
    while (counter.paints == 0 && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    FrameConverter converter;
    YuvPicture source;
    Stats convert, update, paint, total;
    // Five extra passes make up for the dropped warm-up, so 120 requested pictures give 120
    // samples.
    for (int i = 0; i < frames + 5; ++i) {
        source.draw(i);
        const uint8_t* planes[4] = {source.y.data(), source.u.data(), source.v.data(), nullptr};
        const int lines[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
        // Read before the update, so a paint that happens during updateFrame also counts.
        const int paintsBefore = counter.paints;
        auto t0 = Clock::now();
        converter.convert(AV_PIX_FMT_BGRA, kWidth, kHeight, planes, lines, kWidth, kHeight, AV_PIX_FMT_YUV420P);
        auto t1 = Clock::now();
        const FramePicture& picture = converter.getPicture(nullptr, nullptr, nullptr);
        control->updateFrame(kWidth, kHeight, picture.data[0]);
        auto t2 = Clock::now();
        while (counter.paints == paintsBefore)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        auto t3 = Clock::now();
        if (i < 5)
            continue; // warm-up: renderer, textures, scaler
        convert.values.push_back(ms(t1 - t0));
        update.values.push_back(ms(t2 - t1));
        paint.values.push_back(ms(t3 - t2));
        total.values.push_back(ms(t3 - t0));
    }
    std::printf("%-34s renderer %-9s median/p90 ms: convert %6.2f/%6.2f  updateFrame %5.2f/%5.2f  "
                "paint %6.2f/%6.2f  total %6.2f/%6.2f  (%.0f pictures/s)\n",
                label, control->rendererName(), convert.median(), convert.p90(), update.median(), update.p90(),
                paint.median(), paint.p90(), total.median(), total.p90(), 1000.0 / total.median());
}

void runMemcpy(int frames)
{
    std::vector<uint8_t> from(size_t(kWidth) * kHeight * 4, 7), to(from.size());
    Stats copy;
    for (int i = 0; i < frames; ++i) {
        // One byte changes per pass, and the check printed below reads the copy back, so the
        // copying has a visible result: 120 frames print 119.
        from[size_t(i) % from.size()] = uint8_t(i);
        auto t0 = Clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        copy.values.push_back(ms(Clock::now() - t0));
    }
    std::printf("%-34s median/p90 ms: %.2f/%.2f  (check %d)\n", "bare memcpy of 1920x1080x4", copy.median(),
                copy.p90(), to[size_t(frames - 1) % to.size()]);
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and is raised to 10.
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 120;
    const bool x11 = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
    // Qt reads both variables while QApplication is constructed, so they must be set before it.
    qputenv("QT_QPA_PLATFORM", x11 ? "xcb" : "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    if (x11 && !initSdl())
        std::printf("SDL video did not start; the native window cannot be measured\n");
    std::printf("%d pictures of %dx%d per run, platform %s\n", frames, kWidth, kHeight,
                qPrintable(QGuiApplication::platformName()));
    runMemcpy(frames);
    runSurface("software surface (Qt paints it)", CVideoStatic::Drawing::softwareSurface, frames);
    if (x11)
        runSurface("renderer bound to native window", CVideoStatic::Drawing::nativeWindow, frames);
    // The widgets of each run are already destroyed here, as they live inside runSurface.
    if (x11)
        quitSdl();
    return 0;
}
