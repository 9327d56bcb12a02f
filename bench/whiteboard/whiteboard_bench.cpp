// Prints timings of the whiteboard model: the live stroke per pointer move,
// add / undo / hit test on a page of 10 000 strokes with the history's
// memory, and rendering a page of 1 000 strokes and 20 pictures at
// 1920 x 1080. The drawing figures stand beside a bare reference in the same
// run: plain QPainter drawing the same points as antialiased polylines of
// the same width (round caps and joins) and the pictures already scaled to
// their places, into the same kind of picture; the two alternate, so load
// on the machine falls on both. Run with QT_QPA_PLATFORM=offscreen.
#include "whiteboard/board_context.h"
#include "whiteboard/curve_item.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/image_item.h"
#include "whiteboard/wander.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPolygonF>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int W = 1920, H = 1080;

// Fractional microseconds, so that averages well below one microsecond still print with meaningful
// decimals.
double microsSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

// Called before the clock starts, so the bare side is not charged for converting float points to
// Qt's double ones.
QPolygonF polyline(const CurveItem::Points& points)
{
    QPolygonF line;
    line.reserve(qsizetype(points.size()));
    for (const PointF& p : points)
        line.push_back({p.x, p.y});
    return line;
}

// The bare reference of a stroke: an antialiased polyline of the page's
// points, width 6, round caps and joins, on the page's transform.
void drawBareLine(QPainter& g, const QPolygonF& line)
{
    g.setRenderHint(QPainter::Antialiasing);
    // Resetting first lets this be called repeatedly on one painter: without it each translate
    // would add to the last, and the second line would start at (1920, 1080) instead of (960,
    // 540).
    g.resetTransform();
    g.translate(W / 2.0, H / 2.0);
    g.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    g.drawPolyline(line);
}

// One pointer move while drawing: a point appended, the tail recomputed, the
// frame composed (composite copied, live stroke drawn over it).
void liveStroke()
{
    std::printf("live tapered stroke, per pointer move (width 6):\n");
    std::printf("  %8s %16s %16s %16s %8s\n", "points", "outline us", "redraw ms", "bare redraw ms", "ratio");
    // Both pictures share size and format, which the memcpy of sizeInBytes() below relies on.
    QImage composite(W, H, QImage::Format_ARGB32_Premultiplied), back(W, H, QImage::Format_ARGB32_Premultiplied);
    composite.fill(0xFF353B40);
    CurveItem::Points points, left, right;
    Wander path(1);
    const int marks[] = {100, 1000, 5000, 10000, 20000};
    size_t mark = 0;
    for (int n = 1; n <= 20000; ++n) {
        points.push_back(path.next());
        if (n != marks[mark]) {
            // left and right carry over from one append to the next, so the outline has to be
            // brought up to date at every length, not only at the measured ones.
            CurveItem::updateOutlineTail(PEN_TAPERED, 6, nullptr, points, left, right);
            continue;
        }
        // Outline: the average of 1000 further appends at this length.
        CurveItem::Points p = points, l = left, r = right;
        // The copies do not have the newest point in their outline yet; this brings them level
        // before the clock starts. Working on copies keeps the 1000 extra points out of the stroke
        // that goes on growing.
        CurveItem::updateOutlineTail(PEN_TAPERED, 6, nullptr, p, l, r);
        // A copy of the generator supplies the extra points, so path itself does not advance and
        // the main stroke continues as if nothing had been measured.
        Wander more = path;
        auto t = Clock::now();
        for (int k = 0; k < 1000; ++k) {
            p.push_back(more.next());
            CurveItem::updateOutlineTail(PEN_TAPERED, 6, nullptr, p, l, r);
        }
        // The sum of 1000 appends in microseconds divided by 1000 is the time of one append, still
        // in microseconds.
        const double outline = microsSince(t) / 1000;
        CurveItem::updateOutlineTail(PEN_TAPERED, 6, nullptr, points, left, right);
        // Long strokes get fewer repeats to keep the run short; both sides draw the same number,
        // so their sums stay comparable.
        const int frames = n >= 5000 ? 3 : 10;
        double ours = 0, bare = 0;
        const QPolygonF line = polyline(points);
        for (int f = 0; f < frames; ++f) {
            t = Clock::now();
            {
                // Copying the whole composite wipes the stroke of the frame before. The inner
                // block ends the painter before the clock is read, so finishing the painting
                // counts as part of the frame.
                std::memcpy(back.bits(), composite.constBits(), size_t(composite.sizeInBytes()));
                QPainter g(&back);
                g.setRenderHint(QPainter::Antialiasing);
                g.translate(W / 2.0, H / 2.0);
                // The right side is turned round so that it runs from the stroke's end back to its
                // start. The copy is made for each frame and is part of the measured time.
                CurveItem::Points reversed(right.rbegin(), right.rend());
                CurveItem::drawStroke(PenStyle{}, points, left, reversed, true, g);
            }
            ours += microsSince(t);
            t = Clock::now();
            {
                std::memcpy(back.bits(), composite.constBits(), size_t(composite.sizeInBytes()));
                QPainter g(&back);
                drawBareLine(g, line);
            }
            bare += microsSince(t);
        }
        // The sums are microseconds over all frames: 30000 over 10 frames prints as 3.00 ms. The
        // ratio can use the raw sums because both cover the same frames.
        std::printf("  %8d %16.3f %16.2f %16.2f %8.2f\n", n, outline, ours / frames / 1000, bare / frames / 1000,
                    ours / bare);
        // Leaving at the last mark also keeps marks[mark] from being read past the end of the
        // array.
        if (++mark == std::size(marks))
            break;
    }
}

// Seed and count alone choose the points, which lets renderPage build the bare polylines
// separately from the strokes they are compared with.
CurveItem::Points strokePoints(int seed, int n)
{
    CurveItem::Points pts;
    Wander path{unsigned(seed)};
    for (int i = 0; i < n; ++i)
        pts.push_back(path.next());
    return pts;
}

// Needs n of at least 1, since the box starts from the first point. The box encloses the points
// themselves and is not widened by the pen's width of 6.
std::unique_ptr<CurveItem> makeStroke(GraphicsPage& page, int seed, int n)
{
    const CurveItem::Points pts = strokePoints(seed, n);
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

void largePage(BoardContext& ctx)
{
    GraphicsPage page(&ctx);
    std::vector<std::unique_ptr<CurveItem>> strokes;
    // All strokes are built before the clock starts, so the add figures hold only the work of
    // addItem.
    for (int i = 0; i < 10000; ++i)
        strokes.push_back(makeStroke(page, i, 20));
    auto t = Clock::now();
    for (int i = 0; i < 9999; ++i)
        page.addItem(std::move(strokes[size_t(i)]));
    const double addAll = microsSince(t);
    t = Clock::now();
    // The last stroke is held back and timed alone, to show what one add costs once the page is
    // already long.
    page.addItem(std::move(strokes.back()));
    const double addLast = microsSince(t);
    // Sums the item pointers needed if step i of the history kept its own list of i items. With
    // 10000 steps that is 0 + 1 + ... + 9999 = 49,995,000 pointers, or about 381 MB at 8 bytes
    // each.
    const size_t naive = [&] {
        size_t pointers = 0;
        for (int i = 0; i < page.historyCount(); ++i)
            pointers += size_t(i);
        return pointers * sizeof(void*);
    }();
    std::printf("page of 10000 strokes:\n");
    std::printf("  add, mean of 10000          %10.2f us\n", addAll / 9999);
    std::printf("  add of the 10000th          %10.2f us\n", addLast);
    std::printf("  history memory              %10.2f MB (full copies would be %.1f MB)\n",
                page.historyMemoryBytes() / 1048576.0, naive / 1048576.0);
    t = Clock::now();
    for (int i = 0; i < 1000; ++i)
        page.undo();
    std::printf("  undo, mean of 1000          %10.2f us\n", microsSince(t) / 1000);
    t = Clock::now();
    // As many redos as there were undos, so the hit test below is meant to meet the full page
    // again.
    for (int i = 0; i < 1000; ++i)
        page.redo();
    std::printf("  redo, mean of 1000          %10.2f us\n", microsSince(t) / 1000);
    // A pointer press: every listed item, top first, is asked whether it is hit.
    t = Clock::now();
    int hits = 0;
    for (int k = 0; k < 20; ++k) {
        // Fixed arithmetic instead of random numbers, so each run presses at the same 20 places: k
        // = 0 gives (-800, -450), k = 1 gives (-763, -397).
        const PointF at(float(k * 37 % 1600 - 800), float(k * 53 % 900 - 450));
        for (auto it = page.items().rbegin(); it != page.items().rend(); ++it) {
            GraphicsItem* item = *it;
            item->pointerDown(item->pageToLocal(at), at);
            // The loop does not stop at the first hit, so each press pays for the whole list.
            // Summing and printing the hits also keeps the results in use.
            hits += item->hitTest(item->pageToLocal(at), at) != 0;
        }
    }
    std::printf("  hit test of all items       %10.2f ms per press (%d hits)\n", microsSince(t) / 20 / 1000, hits);
    std::vector<std::unique_ptr<CurveItem>> more;
    // Seeds from 20000 upwards do not overlap the 0 to 9999 used for the page.
    for (int i = 0; i < 100; ++i)
        more.push_back(makeStroke(page, 20000 + i, 20));
    t = Clock::now();
    for (auto& s : more)
        page.addItem(std::move(s));
    std::printf("  add after undo + redo, mean %10.2f us\n", microsSince(t) / 100);
    // The adds above moved every pointer out of more, so its slots are filled again before the
    // next measurement.
    for (int i = 0; i < 100; ++i)
        more[size_t(i)] = makeStroke(page, 30000 + i, 20);
    double undoAdd = 0;
    for (auto& s : more) {
        // The undo stays outside the clock; it only puts the history into the state that the timed
        // add then meets.
        page.undo();
        t = Clock::now();
        page.addItem(std::move(s));
        undoAdd += microsSince(t);
    }
    std::printf("  add right after an undo     %10.2f us (mean of 100; scans the history)\n", undoAdd / 100);
}

// Fills the picture with a red ramp across, a green ramp down and a fine x ^ y pattern in blue, so
// neighbouring pixels differ. At w = 1600, x = 800 gives red 127. The file name holds only the
// width: two photos of equal width in one folder would overwrite each other.
std::filesystem::path writePhoto(const std::filesystem::path& folder, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = 0xFF000000u | uint32_t((x * 255 / w) << 16 | (y * 255 / h) << 8 | ((x ^ y) & 0xFF));
    }
    const auto path = folder / ("photo" + std::to_string(w) + ".jpg");
    img.save(QString::fromStdString(path.string()), "JPG", 90);
    return path;
}

void renderPage(BoardContext& ctx, const std::filesystem::path& folder)
{
    GraphicsPage page(&ctx);
    const RectF viewport(-W / 2.f, -H / 2.f, W, H);
    const auto photo = writePhoto(folder, 1600, 1200);
    for (int i = 0; i < 20; ++i) {
        auto p = std::make_unique<ImageItem>(RectF(0, 0, 10, 10), &page);
        // An unreadable photo ends this part without printing any figures; the page cannot be
        // compared without its pictures.
        if (!p->load(photo))
            return;
        page.layoutImages(std::move(p), viewport);
    }
    page.deselectAll();
    std::vector<QPolygonF> lines;
    for (int i = 0; i < 1000; ++i) {
        page.addItem(makeStroke(page, i, 60));
        // The same seed and length as the stroke added just above, so line i and stroke i come
        // from the same request for points.
        lines.push_back(polyline(strokePoints(i, 60)));
    }
    // The bare reference's pictures: the photo scaled to each picture's place once.
    struct Placed {
        QPointF at;
        QImage image;
    };
    std::vector<Placed> pictures;
    const QImage source(QString::fromStdString(photo.string()));
    for (GraphicsItem* item : page.items())
        if (dynamic_cast<ImageItem*>(item)) {
            const RectF r = item->rect();
            // Width and height are cut to whole pixels, and the aspect ratio is ignored so that
            // the copy fills the item's rectangle. Scaling happens here, outside the timed loop.
            pictures.push_back({QPointF(r.x, r.y), source.scaled(int(r.width), int(r.height), Qt::IgnoreAspectRatio,
                                                                 Qt::SmoothTransformation)});
        }
    QImage staticLayer(W, H, QImage::Format_ARGB32_Premultiplied), strokes(W, H, QImage::Format_ARGB32_Premultiplied);
    // Strokes go into a transparent layer of their own, which is then laid over the background and
    // items. That extra full-size blend is part of the measured time.
    auto renderAll = [&] {
        staticLayer.fill(0xFF353B40);
        QPainter s(&staticLayer);
        s.setRenderHint(QPainter::Antialiasing);
        page.drawItems({W, H}, s, viewport, false, false);
        strokes.fill(Qt::transparent);
        QPainter k(&strokes);
        k.setRenderHint(QPainter::Antialiasing);
        page.drawStrokes({W, H}, k, viewport);
        // The painter on the stroke layer must be finished before that layer is read as a source
        // by the drawImage below.
        k.end();
        s.drawImage(0, 0, strokes);
    };
    auto renderBare = [&] {
        staticLayer.fill(0xFF353B40);
        QPainter s(&staticLayer);
        s.translate(W / 2.0, H / 2.0);
        for (const Placed& p : pictures)
            s.drawImage(p.at, p.image);
        for (const QPolygonF& line : lines)
            drawBareLine(s, line);
    };
    // The first render is timed apart and left out of the mean, because the pictures are scaled
    // during it.
    auto t = Clock::now();
    renderAll();
    const double first = microsSince(t);
    double ours = 0, bare = 0;
    for (int i = 0; i < 5; ++i) {
        t = Clock::now();
        renderAll();
        ours += microsSince(t);
        t = Clock::now();
        renderBare();
        bare += microsSince(t);
    }
    std::printf("page of 1000 strokes (60 points) and %zu pictures (1600 x 1200) at %d x %d:\n", pictures.size(), W,
                H);
    std::printf("  first full render (scales)  %10.2f ms\n", first / 1000);
    std::printf("  full render, mean of 5      %10.2f ms   bare %10.2f ms   ratio %.2f\n", ours / 5 / 1000,
                bare / 5 / 1000, ours / bare);

    // One big picture: scaled once per size, then drawn as it is.
    const auto big = writePhoto(folder, 4000, 3000);
    ImageItem item(RectF(0, 0, 10, 10), &page);
    if (!item.load(big))
        return;
    // A 4000 x 3000 picture is 4:3, so in a 1600 x 1080 area the height decides: 1080 * 4 / 3 =
    // 1440, the size printed below.
    item.fitInto({-800, -540, 1600, 1080});
    auto drawOnce = [&] {
        QPainter g(&staticLayer);
        GraphicsPage::setPageTransform(g, {W, H}, viewport);
        item.draw(g, viewport);
    };
    t = Clock::now();
    drawOnce();
    const double scaledFirst = microsSince(t);
    t = Clock::now();
    for (int i = 0; i < 20; ++i)
        drawOnce();
    std::printf("4000 x 3000 picture at 1440 x 1080:\n");
    std::printf("  first draw (scales)         %10.2f ms\n", scaledFirst / 1000);
    std::printf("  later draws, mean of 20     %10.2f ms\n", microsSince(t) / 20 / 1000);
    t = Clock::now();
    for (int i = 0; i < 20; ++i) {
        // Each frame has a width not used before, 1400 to 1419, so a copy scaled for an earlier
        // frame does not fit and the cost of rescaling shows.
        item.setSize(1400 + i, 1050);
        drawOnce();
    }
    std::printf("  resize drag, per frame      %10.2f ms\n", microsSince(t) / 20 / 1000);
}

}  // namespace

int main(int argc, char** argv)
{
    // The 0 leaves a value already in the environment alone. This has to precede QGuiApplication,
    // which picks its platform plugin while being constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    BoardContext ctx;
    ctx.boardWidth = W;
    ctx.boardHeight = H;
    ctx.deleteIcon = QImage(24, 24, QImage::Format_ARGB32_Premultiplied);
    ctx.rotateIcon = QImage(32, 32, QImage::Format_ARGB32_Premultiplied);
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char folderName[] = "/tmp/wb-bench-XXXXXX";
    if (!mkdtemp(folderName))
        return 1;
    const std::filesystem::path folder(folderName);
    liveStroke();
    largePage(ctx);
    renderPage(ctx, folder);
    std::error_code ec;
    // The error_code form does not throw on a file system error, so a folder that cannot be
    // removed does not turn a finished run into a failed one.
    std::filesystem::remove_all(folder, ec);
    return 0;
}
