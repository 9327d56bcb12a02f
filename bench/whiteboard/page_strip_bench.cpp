// Prints the time to open the page strip (the board's toggle to the strip's
// frame painted) at 1920 x 1080 on boards of 10 and 100 pages of 200 strokes
// each, beside bare renderPageBitmap + makeThumbnail calls for the same
// entries in view, in the same run. Run with QT_QPA_PLATFORM=offscreen.
#include "latency_series.h"
#include "whiteboard/wander.h"

#include "whiteboard/board_utilities.h"
#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/curve_item.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/graphics_view.h"
#include "whiteboard/panes/pane_page.h"

#include <QApplication>
#include <QScreen>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Compares opening the page strip with the bare cost of the thumbnails that opening makes. measure
// builds a board of the given page count, opens and closes its strip kRuns times, and after each
// opening renders as many pages directly as the strip's own counter says it made. main runs it for
// 10 and 100 pages, so that the ratios show whether opening costs more as pages out of view are
// added.
constexpr int kRuns = 9;
constexpr int kStrokes = 200;
constexpr int kPointsPerStroke = 50;

// The same seed gives the same stroke. The bounding box is worked out first because the item is
// constructed with it; pts[0] needs kPointsPerStroke to be at least 1.
std::unique_ptr<CurveItem> makeStroke(GraphicsPage& page, unsigned seed)
{
    CurveItem::Points pts;
    Wander path{seed};
    for (int i = 0; i < kPointsPerStroke; ++i)
        pts.push_back(path.next());
    float minX = pts[0].x, maxX = minX, minY = pts[0].y, maxY = minY;
    for (const PointF& p : pts) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    auto s = std::make_unique<CurveItem>(RectF(minX, minY, maxX - minX, maxY - minY), &page);
    // The product wraps at 32 bits and the shift leaves 24, so the alpha byte stays FF: seed 1
    // gives 0x9E3779B1, then colour 0xFF9E3779.
    s->setPen(PEN_TAPERED, 0xFF000000u | (seed * 2654435761u >> 8), 6, nullptr);
    s->setPointsFromPage(pts);
    return s;
}

// Takes a copy, so the caller's series keeps its order. Nine values give the one at index 4, and
// an empty series gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Medians over the runs, in microseconds.
struct Figures {
    double open = 0;
    double bare = 0;
};

Figures measure(int pageCount)
{
    CrayvoState state;
    CrayvoMainWnd board(state);
    board.showBoard(false, true);
    while (int(board.pages().size()) < pageCount)
        board.addPage(nullptr, false);
    // The seed runs on across pages, so no two strokes share one. The first ten pages get seeds 1
    // to 2000 on both boards, which keeps their content alike in the two measurements.
    unsigned seed = 1;
    for (const auto& page : board.pages())
        for (int i = 0; i < kStrokes; ++i)
            page->addItem(makeStroke(*page, seed++));
    board.selectPage(0);
    QCoreApplication::processEvents();

    auto& strip = *static_cast<PanePage*>(board.pane(CrayvoMainWnd::PANE_PAGE).window());
    int64_t clock = 1000000;
    // The strip reads its time from this variable by reference: it stands still while a run is
    // timed and moves on by 1000 between runs.
    strip.setClock([&clock] { return clock; });

    char openName[64], bareName[64];
    std::snprintf(openName, sizeof openName, "open the strip, %d pages", pageCount);
    std::snprintf(bareName, sizeof bareName, "bare renders of the same entries, %d", pageCount);
    LatencySeries open(openName), bare(bareName);
    int inView = 0;
    for (int run = 0; run < kRuns; ++run) {
        const int made = strip.thumbnailsMade();
        auto t = BenchClock::now();
        board.togglePageStrip();
        // The toggle alone may leave the painting pending; handling events before the clock is
        // read brings it into the figure.
        QCoreApplication::processEvents();
        open.values.push_back(microseconds(BenchClock::now() - t));
        if (!strip.isVisible())
            std::printf("  the strip did not open\n");
        // thumbnailsMade is a running total, so the difference is what this opening made. It sets
        // the number of bare renders, which take the pages from index 0 up.
        inView = strip.thumbnailsMade() - made;

        t = BenchClock::now();
        for (int i = 0; i < inView; ++i) {
            GraphicsPage& page = *board.pages()[size_t(i)];
            const QImage thumbnail = makeThumbnail(GraphicsView::renderPageBitmap(page, page.viewport()));
            if (thumbnail.isNull())
                std::printf("  a bare render failed\n");
        }
        bare.values.push_back(microseconds(BenchClock::now() - t));

        // Closing the strip and handling its events happen outside both timings, so the next run
        // starts from a closed strip.
        board.togglePageStrip();
        clock += 1000;
        QCoreApplication::processEvents();
    }
    open.print();
    bare.print();
    std::printf("  (%d thumbnails in view)\n", inView);
    return {median(open.values), median(bare.values)};
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    QWindowSystemInterface::handleScreenGeometryChange(screen, QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080));
    QCoreApplication::processEvents();
    std::printf("page strip at 1920 x 1080, %d strokes of %d points a page\n", kStrokes, kPointsPerStroke);
    const Figures ten = measure(10);
    const Figures hundred = measure(100);
    std::printf("  100 pages / 10 pages: %.2f (goal: within 1.2)\n", hundred.open / ten.open);
    std::printf("  open / bare renders: %.2f at 10 pages, %.2f at 100 pages (goal: within 1.2)\n",
                ten.open / ten.bare, hundred.open / hundred.bare);
    return 0;
}
