// Prints the time of a full render of a page of 1 000 mixed shapes (all
// fourteen kinds, widths 2 to 20) at 1920 x 1080 through the page's item
// drawing, beside a bare QPainter drawLine / drawEllipse / drawPolygon of the
// same points with plain pens, in the same run. Both antialiased, into the
// same kind of picture. Run with QT_QPA_PLATFORM=offscreen.
#include "latency_series.h"

#include "whiteboard/board_context.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/shape_item.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPolygonF>

#include <cstdio>
#include <random>

namespace {

constexpr int W = 1920, H = 1080;
constexpr int kShapes = 1000;
constexpr int kRuns = 30;

struct Placed {
    ShapeStyle style;
    RectF rect;
    ShapeItem::Points points;  // page coordinates
};

std::vector<Placed> makeShapes()
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> x(-W / 2.f, W / 2.f), y(-H / 2.f, H / 2.f), size(-160, 160);
    std::uniform_real_distribution<float> width(2, 20);
    std::vector<Placed> shapes;
    for (int i = 0; i < kShapes; ++i) {
        const int kind = i % SHAPE_KIND_COUNT;
        const PointF a(x(random), y(random));
        const PointF b(a.x + size(random), a.y + size(random));
        const ShapeItem::DragShape s = ShapeItem::fromDrag(kind, a, b);
        const uint32_t colour = 0xFF000000u | (random() & 0x00FFFFFFu);
        shapes.push_back({{kind, colour, width(random)}, s.rect, s.points});
    }
    return shapes;
}

QImage board()
{
    QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
    img.fill(0xFF353B40u);
    return img;
}

// One full bare render: plain pens (square caps, bevel joins, solid).
void drawBare(QImage& img, const std::vector<Placed>& shapes)
{
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(W / 2.0, H / 2.0);
    p.setBrush(Qt::NoBrush);
    for (const Placed& shape : shapes) {
        p.setPen(QPen(QColor::fromRgba(shape.style.colour), shape.style.width));
        const ShapeItem::Points& pts = shape.points;
        const int kind = shape.style.kind;
        if (kind <= SHAPE_HATCHED_BAND) {
            p.drawLine(QPointF(pts[0].x, pts[0].y), QPointF(pts[1].x, pts[1].y));
        } else if (kind == SHAPE_CIRCLE || kind == SHAPE_ELLIPSE) {
            p.drawEllipse(QRectF(QPointF(pts[0].x, pts[0].y), QPointF(pts[1].x, pts[1].y)).normalized());
        } else {
            QPolygonF polygon;
            for (const PointF& q : pts)
                polygon.push_back({q.x, q.y});
            p.drawPolygon(polygon);
        }
    }
}

void fillPage(GraphicsPage& page, const std::vector<Placed>& shapes)
{
    for (const Placed& shape : shapes) {
        auto item = std::make_unique<ShapeItem>(shape.rect, &page);
        item->setStyle(shape.style);
        item->setPointsFromPage(shape.points);
        page.addItem(std::move(item));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const std::vector<Placed> shapes = makeShapes();
    BoardContext ctx;
    ctx.boardWidth = W;
    ctx.boardHeight = H;
    GraphicsPage page(&ctx);
    fillPage(page, shapes);
    const RectF viewport(-W / 2.f, -H / 2.f, W, H);
    QImage img = board();
    // The two renders alternate, so that load on the machine falls on both.
    LatencySeries bare("bare QPainter, plain pens");
    LatencySeries items("shape items (caps, dashes, hatch)");
    for (int run = 0; run < kRuns; ++run) {
        auto t = BenchClock::now();
        drawBare(img, shapes);
        bare.values.push_back(microseconds(BenchClock::now() - t));
        t = BenchClock::now();
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        page.drawItems({W, H}, p, viewport, false, false);
        p.end();
        items.values.push_back(microseconds(BenchClock::now() - t));
    }
    std::printf("full render of %d mixed shapes at %d x %d, %d runs each\n", kShapes, W, H, kRuns);
    bare.print();  // sorts the values: the medians are in the middle
    items.print();
    std::printf("ratio of the medians: %.2f (goal: at most 2)\n", items.values[kRuns / 2] / bare.values[kRuns / 2]);
    return 0;
}
