// Prints the time from a touch move injected at the window to the frame
// composed, for a live tapered stroke at 100, 1 000 and 10 000 points, beside
// the view's bare per-move paint (the track fed directly) in the same run,
// at 1920 x 1080. Run with QT_QPA_PLATFORM=offscreen.
#include "latency_series.h"

#include "whiteboard/board_context.h"
#include "whiteboard/curve_item.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/graphics_view.h"

#include <QApplication>
#include <QPointingDevice>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <cmath>
#include <cstdio>

namespace {

constexpr int W = 1920, H = 1080;
// Both loops in main run to 10100, the last mark plus the 100 moves recorded after it. A higher
// mark needs longer loops.
constexpr int kMarks[] = {100, 1000, 10000};

// Makes the view's track map public, so that main can put in a track of its own and clear it
// again.
class BenchView : public GraphicsView {
public:
    using GraphicsView::GraphicsView;
    using GraphicsView::motions_;
};

// A loop over the board, about 4 px per event.
QPointF pathAt(int i)
{
    // The path stays on the board: x runs from 260 to 1660 and y from 160 to 920. The first step
    // is about 2.8 px across and 3.5 px down.
    const double t = i * 0.004;
    return {960 + 700 * std::sin(t), 540 + 380 * std::sin(2.3 * t)};
}

// The caller holds the name strings, because each series is given a pointer into one. Keep `names`
// alive as long as the series.
std::vector<LatencySeries> makeSeries(const char* what, std::vector<std::string>& names)
{
    std::vector<LatencySeries> s;
    for (int m : kMarks) {
        names.push_back(std::string(what) + " at " + std::to_string(m) + " points");
        s.emplace_back(names.back().c_str());
    }
    return s;
}

// Keeps the 100 moves after each mark and drops the others: for mark 100, n from 101 to 200
// counts, while 100 and 201 don't.
void record(std::vector<LatencySeries>& series, int n, double us)
{
    for (size_t m = 0; m < std::size(kMarks); ++m)
        if (n > kMarks[m] && n <= kMarks[m] + 100)
            series[m].values.push_back(us);
}

}  // namespace

int main(int argc, char** argv)
{
    using Wsi = QWindowSystemInterface;
    auto* device = new QPointingDevice("bench touch screen", 4712, QInputDevice::DeviceType::TouchScreen,
                                       QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position,
                                       10, 0);
    QApplication app(argc, argv);
    // Registered before the first touch event names it as its source.
    Wsi::registerInputDevice(device);
    BoardContext ctx;
    GraphicsPage page(&ctx);
    BenchView view(ctx);
    view.resize(W, H);
    view.setPage(&page, false);
    view.show();
    QCoreApplication::processEvents();
    // Taken after show(), as a widget has no window handle until its native window exists.
    QWindow* window = view.windowHandle();
    std::printf("canvas input at %d x %d\n", W, H);

    // Bare: the track fed directly, then the frame.
    std::vector<std::string> bareNames, touchNames;
    auto bare = makeSeries("bare paint per move", bareNames);
    auto track = std::make_shared<TouchMotion>();
    // The pointer is shared: points appended through `track` below are seen by the view without
    // setting the entry again.
    view.motions_[0] = track;
    for (int n = 1; n <= 10100; ++n) {
        const auto t = BenchClock::now();
        const QPointF p = pathAt(n);
        // Rounded to whole pixels just as send() does, so both measurements follow the same
        // points.
        track->points.push_back(view.boardToPage(p.toPoint()));
        CurveItem::updateOutlineTail(PEN_TAPERED, 6, nullptr, track->points, track->left, track->right);
        // Reports the longer stroke to the view; the event pass that follows lets the resulting
        // paint run inside the span.
        view.liveStrokeChanged();
        QCoreApplication::processEvents();
        record(bare, n, microseconds(BenchClock::now() - t));
    }
    // Empties the map so that the finger's stroke doesn't meet the hand-fed one at key 0. The
    // event pass settles leftover work before the touch timing starts.
    view.motions_.clear();
    QCoreApplication::processEvents();

    // Touch: one finger through the window system, promoted into track 0.
    auto touched = makeSeries("touch move to frame", touchNames);
    auto send = [&](QPointF at, QEventPoint::State state, ulong time) {
        Wsi::TouchPoint p;
        p.id = 1;
        p.state = state;
        const QPointF global = window->mapToGlobal(at.toPoint());
        // An 8 x 8 contact centred on the finger, in global coordinates.
        p.area = QRectF(global - QPointF(4, 4), QSizeF(8, 8));
        // Position as a fraction of the screen: (960, 540) gives (0.5, 0.5).
        p.normalPosition = QPointF(global.x() / W, global.y() / H);
        p.pressure = state == QEventPoint::Released ? 0 : 1;
        // Synchronous delivery handles the touch before the call returns instead of queueing it,
        // so the input work is part of the timed move.
        Wsi::handleTouchEvent<Wsi::SynchronousDelivery>(window, time, device, {p});
    };
    ulong time = 1000000;
    send(pathAt(0), QEventPoint::Pressed, time);
    QCoreApplication::processEvents();
    for (int n = 1; n <= 10100; ++n) {
        const auto t = BenchClock::now();
        // The event time advances 8 ms per move whatever the real pace, so the timestamps are the
        // same in every run.
        send(pathAt(n), QEventPoint::Updated, time += 8);
        QCoreApplication::processEvents();
        record(touched, n, microseconds(BenchClock::now() - t));
    }
    // Fetched before the release and held by this pointer, so the point count can still be read at
    // the end. It may be null, which the last print shows as 0.
    const auto stroke = view.motion(0);
    // Lifts at the last move's position, so the release adds no further travel.
    send(pathAt(10100), QEventPoint::Released, time += 8);
    QCoreApplication::processEvents();
    for (size_t m = 0; m < std::size(kMarks); ++m) {
        bare[m].print();
        touched[m].print();
    }
    std::printf("  (stroke points through touch: %zu, items on the page: %zu)\n",
                stroke ? stroke->points.size() : size_t(0), page.items().size());
    return 0;
}
