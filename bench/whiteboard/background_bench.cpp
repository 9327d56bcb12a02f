// Prints the cost of a background swatch click on a page of 1 000 strokes at
// 1920 x 1080: the press and release on the background pane, the posted
// click, the board's full render and the canvas's next frame. Beside it, in
// the same run, a bare tile fill plus drawItems of the same page into one
// QPainter: one render of the page's content. Run with
// QT_QPA_PLATFORM=offscreen.
#include "latency_series.h"
#include "whiteboard/wander.h"

#include "whiteboard/board_pictures.h"
#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/curve_item.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/graphics_view.h"
#include "whiteboard/panes/pane_change_bk.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <qpa/qwindowsysteminterface.h>

#include <cstdio>
#include <cstdlib>

namespace {
constexpr int W = 1920, H = 1080;
constexpr int kStrokes = 1000, kRuns = 40;

// Needs at least one value. It sorts in place and takes the upper middle: index 20 of the 40 runs.
double median(LatencySeries& s)
{
    std::sort(s.values.begin(), s.values.end());
    return s.values[s.values.size() / 2];
}

// Makes a 50-point stroke in page coordinates for the given page. The caller owns it until it
// hands it to addItem.
std::unique_ptr<CurveItem> makeStroke(GraphicsPage& page, unsigned seed)
{
    CurveItem::Points pts;
    Wander path{seed};
    for (int i = 0; i < 50; ++i)
        pts.push_back(path.next());
    // The bounds start from the first point, so pts must not be empty here.
    float minX = pts[0].x, maxX = minX, minY = pts[0].y, maxY = minY;
    for (const PointF& p : pts) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    // The rectangle takes a width and height, not a far corner: x from -100 to 40 gives a width of
    // 140. It bounds the points alone, without the pen's width.
    auto s = std::make_unique<CurveItem>(RectF(minX, minY, maxX - minX, maxY - minY), &page);
    s->setPen(PEN_TAPERED, 0xFFFFFFFF, 6, nullptr);
    s->setPointsFromPage(pts);
    return s;
}

// Delivers the event directly, so the widget's handler has run when this returns. `buttons` is the
// state after the event: left for a press, none for a release.
void sendMouse(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, at, w.mapToGlobal(at), Qt::LeftButton, buttons, {});
    QCoreApplication::sendEvent(&w, &e);
}
}  // namespace

int main(int argc, char** argv)
{
    // The final 0 keeps a platform the caller has already chosen. It has to come before
    // QApplication, which picks the platform plugin.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    // Gives the screen the bench's size, and the event pass after it lets the change arrive before
    // the board is made.
    QWindowSystemInterface::handleScreenGeometryChange(screen, QRect(0, 0, W, H), QRect(0, 0, W, H));
    QCoreApplication::processEvents();
    const auto images = std::filesystem::path(QV_SOURCE_DIR) / "resources/images/whiteboard";
    CrayvoState state;
    BoardPictures pictures;
    if (!loadPanePictures(images, state.panePictures) || !loadBoardPictures(images, pictures)) {
        std::fprintf(stderr, "pictures missing in %s\n", images.c_str());
        return 1;
    }
    // Set before the board is constructed from this state.
    state.context.backgroundPictures = pictures.backgrounds;
    CrayvoMainWnd board(state);
    board.showBoard(false, true);
    GraphicsView& canvas = board.canvas();
    GraphicsPage& page = *canvas.page();
    for (unsigned i = 0; i < kStrokes; ++i)
        page.addItem(makeStroke(page, i + 100));
    canvas.repaint();
    board.togglePaneAt(CrayvoMainWnd::PANE_CHANGE_BK, 10, H - 58);
    QCoreApplication::processEvents();
    // The cast relies on the pane id: the window asked for must be the one toggled open above.
    auto& pane = *static_cast<PaneChangeBK*>(board.pane(CrayvoMainWnd::PANE_CHANGE_BK).window());

    auto click = LatencySeries("swatch click to the next frame");
    int missed = 0;
    for (int run = 0; run < kRuns; ++run) {
        // Swatches 1 (tiled) and 3 (plain) in turn: every click changes the board.
        const FakeButton& b = pane.swatch(run % 2 ? 2 : 0);
        // The swatch's centre in the pane's own coordinates; sendMouse works out the global
        // position.
        const QPoint at(b.x + b.width / 2, b.y + b.height / 2);
        // Read before the clock starts, to be compared once the click is over.
        const int fullBefore = canvas.renderer().counts().allFull;
        const auto t = BenchClock::now();
        sendMouse(pane, QEvent::MouseButtonPress, at, Qt::LeftButton);
        sendMouse(pane, QEvent::MouseButtonRelease, at, Qt::NoButton);
        // Delivers what is posted to the pane and leaves other receivers' queued events out of the
        // timing.
        QCoreApplication::sendPostedEvents(&pane);
        // repaint() paints before it returns, so the frame falls inside the span; update() would
        // leave it to the event loop.
        canvas.repaint();
        click.values.push_back(microseconds(BenchClock::now() - t));
        // Exactly one full render is expected. From 7 the count must reach 8; staying at 7 or
        // going to 9 both count as missed.
        if (canvas.renderer().counts().allFull != fullBefore + 1)
            ++missed;
    }
    click.lost = missed;

    const QImage tile = pictures.backgrounds.at(0);
    const RectF viewport = canvas.viewport();
    QImage target(W, H, QImage::Format_ARGB32_Premultiplied);
    auto bare = LatencySeries("bare tile fill + drawItems");
    for (int run = 0; run < kRuns; ++run) {
        const auto t = BenchClock::now();
        // The painter is opened and ended inside the span, so its start and finish are part of the
        // bare cost.
        QPainter p(&target);
        p.setRenderHint(QPainter::Antialiasing, true);
        // A brush made from an image repeats it over the whole rectangle.
        p.fillRect(target.rect(), QBrush(tile));
        page.drawItems({W, H}, p, viewport, false, false);
        page.drawItems({W, H}, p, viewport, false, true);
        p.end();
        bare.values.push_back(microseconds(BenchClock::now() - t));
    }

    std::printf("background swatch, %d strokes at %d x %d (%d runs each)\n", kStrokes, W, H, kRuns);
    click.print();
    bare.print();
    // median() sorts, so it is called only after both series are printed. The goal is printed for
    // the reader and doesn't affect the exit code.
    std::printf("  click / bare, medians: %.2f (goal: within 1.3, one re-render; 'lost' counts clicks without "
                "exactly one full render)\n",
                median(click) / median(bare));
    return 0;
}
