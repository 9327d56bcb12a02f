// Prints the cost of the toolbar's redraw at 1920 x 70 and of a 30-swatch
// box drawn from its cache and without it (its buttons drawn anew), each
// beside a bare drawImage of the same pixels in the same run. Run with
// QT_QPA_PLATFORM=offscreen.
#include "latency_series.h"

#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/panes/fake_controls.h"
#include "whiteboard/panes/pane_toolbar.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <qpa/qwindowsysteminterface.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Times toolbar and button box drawing against plain image copies of the same size. Each case is a
// small function that measure calls kRuns times, and the medians of the resulting series give the
// printed comparisons. The box is filled twice with identical buttons, one drawn through the box
// and its cache, the other button by button.
constexpr int kRuns = 500;

// Each call is timed on its own, so whatever fn constructs, such as a QPainter, counts in that
// sample.
template <typename Fn>
LatencySeries measure(const char* name, Fn fn)
{
    LatencySeries s(name);
    for (int i = 0; i < kRuns; ++i) {
        const auto t = BenchClock::now();
        fn();
        s.values.push_back(microseconds(BenchClock::now() - t));
    }
    return s;
}

// Five rows of six 36 x 36 swatches, 44 pixels apart, as a colour palette.
void fillBox(FakeButtonBox& box)
{
    box.width = 6 * 44;
    box.height = 5 * 44;
    for (int i = 0; i < 30; ++i) {
        auto b = std::make_unique<FakeButton>();
        b->style = FakeButton::SWATCH;
        b->checkable = true;
        // The largest product, 29 * 0x081B2F = 0xEB1453, still fits in 24 bits, so the alpha byte
        // stays FF for all thirty swatches.
        b->fillColour = 0xFF000000u | uint32_t(i * 0x081B2F);
        // Column, then row: button 8 gives 8 % 6 = 2 and 8 / 6 = 1, so it sits at (88, 44).
        b->setPosition(i % 6 * 44, i / 6 * 44);
        b->setSize(36, 36);
        box.add(std::move(b));
    }
}

// Sorts the caller's series in place, so the order of the runs is lost. The series must not be
// empty.
double median(LatencySeries& s)
{
    std::sort(s.values.begin(), s.values.end());
    return s.values[s.values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    QWindowSystemInterface::handleScreenGeometryChange(screen, QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080));
    QCoreApplication::processEvents();
    CrayvoState state;
    // The pictures go into the state before the board is constructed from it.
    loadPanePictures(std::filesystem::path(QV_SOURCE_DIR) / "resources/images/whiteboard", state.panePictures);
    CrayvoMainWnd board(state);
    board.showBoard(false, true);
    QCoreApplication::processEvents();
    PaneToolbar& toolbar = board.toolbar();

    QImage target(1920, 70, QImage::Format_ARGB32_Premultiplied);
    // A deep copy, so the toolbar redraws timed next cannot change the pixels used for the
    // comparison.
    const QImage bar = toolbar.picture().copy();
    auto toolbarRedraw = measure("toolbar redraw 1920 x 70", [&] { toolbar.redraw(); });
    auto toolbarBare = measure("bare drawImage 1920 x 70", [&] {
        QPainter p(&target);
        p.drawImage(0, 0, bar);
    });

    FakeButtonBox cached, uncached;
    fillBox(cached);
    fillBox(uncached);
    QImage boxTarget(cached.width, cached.height, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&boxTarget);
        cached.draw(p);  // builds the cache
    }
    // A plain assignment would share pixels with boxTarget, and the first timed painter on it
    // would then pay for separating them.
    const QImage boxPixels = boxTarget.copy();
    auto boxCached = measure("30-swatch box from its cache", [&] {
        QPainter p(&boxTarget);
        cached.draw(p);
    });
    auto boxAnew = measure("30-swatch box drawn anew", [&] {
        QPainter p(&boxTarget);
        // Calls the buttons directly and so goes round the box's own draw, where the cache is
        // used.
        for (const auto& b : uncached.buttons())
            b->draw(p);
    });
    auto boxBare = measure("bare drawImage of the box", [&] {
        QPainter p(&boxTarget);
        p.drawImage(0, 0, boxPixels);
    });

    std::printf("pane drawing (%d runs each)\n", kRuns);
    toolbarRedraw.print();
    toolbarBare.print();
    std::printf("  toolbar redraw median %.1f us (goal: under 1000 us)\n", median(toolbarRedraw));
    boxCached.print();
    boxAnew.print();
    boxBare.print();
    std::printf("  cached box / bare drawImage, medians: %.2f (goal: within 2)\n",
                median(boxCached) / median(boxBare));
    return 0;
}
