// Prints timings of the canvas view at 1920 x 1080 (run with
// QT_QPA_PLATFORM=offscreen):
// - the paint per pointer move of a live tapered stroke at 100, 1 000 and
//   10 000 points (append, outline tail, live layer, repaint of the dirty
//   rectangle through the widget), beside a bare QPainter draw of one
//   segment and beside redrawing the whole live stroke every move;
// - at 100, 1 000 and 10 000 strokes: a full render, an undo or redo and a
//   tool change, each with the view's repaint, and a switch from another
//   page back to this one, beside a bare drawPolyline of the same points.
#include "latency_series.h"
#include "whiteboard/wander.h"

#include "whiteboard/board_context.h"
#include "whiteboard/curve_item.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/graphics_view.h"

#include <QApplication>
#include <QPainter>
#include <QPolygonF>

#include <cmath>
#include <cstdio>
#include <random>

namespace {

constexpr int W = 1920, H = 1080;

// Gives the benchmark the view's track map, as the input code has it.
class BenchView : public GraphicsView {
public:
    using GraphicsView::GraphicsView;
    using GraphicsView::motions_;
};

void bareSegment()
{
    QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
    img.fill(0xFF353B40);
    LatencySeries s("bare QPainter segment (open, draw, end)");
    Wander path(7);
    PointF a = path.next();
    for (int i = 0; i < 2000; ++i) {
        const PointF b = path.next();
        const auto t = BenchClock::now();
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
        p.translate(W / 2.0, H / 2.0);
        p.drawLine(QPointF(a.x, a.y), QPointF(b.x, b.y));
        p.end();
        s.values.push_back(microseconds(BenchClock::now() - t));
        a = b;
    }
    s.print();
}

void livePaint()
{
    BoardContext ctx;
    ctx.boardWidth = W;
    ctx.boardHeight = H;
    GraphicsPage page(&ctx);
    BenchView view(ctx);
    view.resize(W, H);
    view.setPage(&page, false);
    view.show();
    QCoreApplication::processEvents();
    view.setPen(PEN_TAPERED, 0xFFFFFFFF, 6, nullptr);
    auto track = std::make_shared<TouchMotion>();
    view.motions_[0] = track;
    Wander path(1);
    const int marks[] = {100, 1000, 10000};
    char names[3][64];
    std::vector<LatencySeries> series;
    for (int m = 0; m < 3; ++m) {
        std::snprintf(names[m], sizeof names[m], "paint per move at %d points", marks[m]);
        series.emplace_back(names[m]);
    }
    for (int n = 1; n <= 10100; ++n) {
        const auto t = BenchClock::now();
        track->points.push_back(path.next());
        CurveItem::updateOutlineTail(PEN_TAPERED, 6, nullptr, track->points, track->left, track->right);
        view.liveStrokeChanged();
        QCoreApplication::processEvents();
        const double us = microseconds(BenchClock::now() - t);
        for (int m = 0; m < 3; ++m)
            if (n > marks[m] && n <= marks[m] + 100)
                series[size_t(m)].values.push_back(us);
    }
    for (LatencySeries& s : series)
        s.print();
    std::printf("  (live layer pieces: %d)\n", view.renderer().liveStroke().pieceCount());

    // The frame the way a plain compositor makes it: the composite copied
    // and the whole live stroke drawn again, every move.
    QImage back(W, H, QImage::Format_ARGB32_Premultiplied);
    for (int n : marks) {
        char name[64];
        std::snprintf(name, sizeof name, "whole-stroke redraw at %d points", n);
        LatencySeries s(name);
        const CurveItem::Points pts(track->points.begin(), track->points.begin() + n);
        CurveItem::Points left, right, grow;
        for (const PointF& p : pts) {
            grow.push_back(p);
            CurveItem::updateOutlineTail(PEN_TAPERED, 6, nullptr, grow, left, right);
        }
        const CurveItem::Points reversed(right.rbegin(), right.rend());
        for (int i = 0; i < (n >= 10000 ? 5 : 30); ++i) {
            const auto t = BenchClock::now();
            QPainter p(&back);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(0, 0, view.renderer().composite());
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.setRenderHint(QPainter::Antialiasing);
            p.setTransform(view.renderer().pageToBoard());
            CurveItem::drawStroke(view.pen(), pts, left, reversed, true, p);
            p.end();
            s.values.push_back(microseconds(BenchClock::now() - t));
        }
        s.print();
    }
}

std::unique_ptr<CurveItem> makeStroke(GraphicsPage& page, unsigned seed, int n, std::vector<QPolygonF>& polylines)
{
    CurveItem::Points pts;
    Wander path{seed};
    QPolygonF poly;
    for (int i = 0; i < n; ++i) {
        pts.push_back(path.next());
        poly << QPointF(pts.back().x, pts.back().y);
    }
    polylines.push_back(poly);
    float minX = pts[0].x, maxX = minX, minY = pts[0].y, maxY = minY;
    for (const PointF& p : pts) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    auto s = std::make_unique<CurveItem>(RectF(minX, minY, maxX - minX, maxY - minY), &page);
    s->setPen(PEN_TAPERED, 0xFFFFFFFF, 6, nullptr);
    s->setPointsFromPage(pts);
    return s;
}

// The bare reference: every stroke's points drawn as one polyline each.
double bareRender(const std::vector<QPolygonF>& polylines, QImage& img)
{
    const auto t = BenchClock::now();
    img.fill(0xFF353B40);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.translate(W / 2.0, H / 2.0);
    for (const QPolygonF& poly : polylines)
        p.drawPolyline(poly);
    p.end();
    return microseconds(BenchClock::now() - t);
}

// A page of `strokes` strokes of 50 points on the view: a full render, an
// undo or redo of the last stroke, and a tool change (pen and shape in turn,
// nothing selected: strokes are not selectable) and a switch back from a
// page of 10 strokes, each with the view's repaint, beside a bare
// drawPolyline of the same points. The bare rounds take turns with the
// view's rounds, so that a change of load weighs on both alike.
void historySteps(int strokes)
{
    BoardContext ctx;
    ctx.boardWidth = W;
    ctx.boardHeight = H;
    GraphicsPage page(&ctx);
    std::vector<QPolygonF> polylines;
    for (int i = 0; i < strokes; ++i)
        page.addItem(makeStroke(page, unsigned(i) + 100, 50, polylines));
    GraphicsPage other(&ctx);
    std::vector<QPolygonF> otherPolylines;
    for (int i = 0; i < 10; ++i)
        other.addItem(makeStroke(other, unsigned(i) + 50, 50, otherPolylines));
    BenchView view(ctx);
    view.resize(W, H);
    view.setPage(&page, false);
    view.show();
    QCoreApplication::processEvents();
    const int rounds = strokes >= 10000 ? 6 : 20;
    char name[5][80];
    std::snprintf(name[0], sizeof name[0], "%d strokes: full render + repaint", strokes);
    std::snprintf(name[1], sizeof name[1], "%d strokes: undo or redo + repaint", strokes);
    std::snprintf(name[2], sizeof name[2], "%d strokes: tool change + repaint", strokes);
    std::snprintf(name[3], sizeof name[3], "%d strokes: page switch back + repaint", strokes);
    std::snprintf(name[4], sizeof name[4], "%d strokes: bare drawPolyline", strokes);
    LatencySeries full(name[0]), step(name[1]), tool(name[2]), pageSwitch(name[3]), bare(name[4]);
    QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < rounds; ++i) {
        bare.values.push_back(bareRender(polylines, img));

        auto t = BenchClock::now();
        view.refresh();
        view.repaint();
        full.values.push_back(microseconds(BenchClock::now() - t));

        const std::vector<GraphicsItem*> before = page.items();
        t = BenchClock::now();
        if (i % 2 == 0)
            page.undo();
        else
            page.redo();
        view.renderChange(before);
        view.repaint();
        step.values.push_back(microseconds(BenchClock::now() - t));

        t = BenchClock::now();
        view.setTool(i % 2 == 0 ? TOOL_SHAPE : TOOL_PEN, true);
        view.repaint();
        tool.values.push_back(microseconds(BenchClock::now() - t));

        view.setPage(&other, true);
        view.repaint();
        t = BenchClock::now();
        view.setPage(&page, true);
        view.repaint();
        pageSwitch.values.push_back(microseconds(BenchClock::now() - t));
    }
    const double fullP50 = full.at(0.5), bareP50 = bare.at(0.5);
    full.print();
    step.print();
    tool.print();
    pageSwitch.print();
    bare.print();
    std::printf("  %d strokes: full render / bare drawPolyline (p50) %.2f x\n", strokes,
                bareP50 > 0 ? fullP50 / bareP50 : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::printf("canvas at %d x %d\n", W, H);
    bareSegment();
    livePaint();
    for (int strokes : {100, 1000, 10000})
        historySteps(strokes);
    return 0;
}
