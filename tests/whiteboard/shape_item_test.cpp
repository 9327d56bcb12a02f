// Shape items: the geometry of every kind, the hit test, resizing and what
// the drawing puts on a picture.
#include "wb_test_support.h"

#include "whiteboard/graphics_page.h"
#include "whiteboard/shape_item.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Points = ShapeItem::Points;

void expectRect(RectF got, RectF want, const std::string& what)
{
    EXPECT_NEAR(got.x, want.x, 1e-3) << what;
    EXPECT_NEAR(got.y, want.y, 1e-3) << what;
    EXPECT_NEAR(got.width, want.width, 1e-3) << what;
    EXPECT_NEAR(got.height, want.height, 1e-3) << what;
}

void expectPoints(const Points& got, const Points& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, 1e-3) << what << " point " << i;
        EXPECT_NEAR(got[i].y, want[i].y, 1e-3) << what << " point " << i;
    }
}

// A from (0, 0) to B = (100 sx, 40 sy) in each quadrant: the spanned box,
// the square kinds' box, the hexagon's and the pentagon's.
TEST(ShapeGeometry, BoxesInAllFourQuadrants)
{
    constexpr float hex = 86.603f, pent = 95.106f;
    for (const auto& [sx, sy] : {std::pair{1, 1}, {-1, 1}, {1, -1}, {-1, -1}}) {
        const PointF a(0, 0), b(100.f * sx, 40.f * sy);
        const float left = sx > 0 ? 0 : -100;
        for (int kind = 0; kind <= SHAPE_KIND_COUNT; ++kind) {
            RectF want(left, sy > 0 ? 0 : -40, 100, 40);
            if (kind == SHAPE_SQUARE || kind == SHAPE_CIRCLE || kind == SHAPE_STAR)
                want = RectF(left, sy > 0 ? 0 : -100, 100, 100);
            else if (kind == SHAPE_HEXAGON)
                want = RectF(left, sy > 0 ? 0 : -hex, 100, hex);
            else if (kind == SHAPE_PENTAGON)
                want = RectF(left, sy > 0 ? 0 : -pent, 100, pent);
            expectRect(ShapeItem::boundingRect(kind, a, b), want,
                       "kind " + std::to_string(kind) + " to (" + std::to_string(b.x) + ", " + std::to_string(b.y) + ")");
        }
    }
    // The square grows from A towards B whichever side is longer.
    expectRect(ShapeItem::boundingRect(SHAPE_CIRCLE, {0, 0}, {100, 40}), {0, 0, 100, 100}, "circle");
    expectRect(ShapeItem::boundingRect(SHAPE_CIRCLE, {0, 0}, {-100, 40}), {-100, 0, 100, 100}, "circle left");
    expectRect(ShapeItem::boundingRect(SHAPE_SQUARE, {50, 50}, {30, -10}), {-10, -10, 60, 60}, "tall square");
}

TEST(ShapeGeometry, PointsOfEveryKind)
{
    const PointF a(0, 0), b(100, 40);
    const Points ends = {a, b};
    const Points star = {{50, 0},      {61.226f, 34.549f}, {97.553f, 34.549f}, {68.164f, 55.902f},
                         {79.389f, 90.451f}, {50, 69.098f},      {20.611f, 90.451f}, {31.836f, 55.902f},
                         {2.447f, 34.549f},  {38.774f, 34.549f}};
    const std::pair<int, Points> table[] = {
        {SHAPE_LINE, ends},
        {SHAPE_ARROW, ends},
        {SHAPE_DASHED_LINE, ends},
        {SHAPE_ROUND_ENDS, ends},
        {SHAPE_HATCHED_BAND, ends},
        {SHAPE_SQUARE, {{0, 0}, {100, 0}, {100, 40}, {0, 40}}},  // the raw points' rectangle
        {SHAPE_RECTANGLE, {{0, 0}, {100, 0}, {100, 40}, {0, 40}}},
        {SHAPE_CIRCLE, ends},
        {SHAPE_ELLIPSE, ends},
        {SHAPE_ISOSCELES_TRIANGLE, {{0, 40}, {100, 40}, {50, 0}}},
        {SHAPE_RIGHT_TRIANGLE, {{0, 0}, {100, 40}, {0, 40}}},
        {SHAPE_STAR, star},
        {SHAPE_HEXAGON, {{25, 0}, {75, 0}, {100, 43.301f}, {75, 86.603f}, {25, 86.603f}, {0, 43.301f}}},
        {SHAPE_PENTAGON, {{50, 0}, {100, 36.327f}, {80.902f, 95.106f}, {19.098f, 95.106f}, {0, 36.327f}}},
        {SHAPE_KIND_COUNT, {}},
        {-1, {}},
    };
    for (const auto& [kind, want] : table)
        expectPoints(ShapeItem::buildPoints(kind, a, b), want, "kind " + std::to_string(kind));
}

// Triangles point from B's side to A's; the built-in boxes of the star,
// hexagon and pentagon move with the quadrant and keep their figure.
TEST(ShapeGeometry, PointsFollowTheQuadrant)
{
    const PointF a(0, 0), b(-100, -40);
    expectPoints(ShapeItem::buildPoints(SHAPE_ISOSCELES_TRIANGLE, a, b), {{0, -40}, {-100, -40}, {-50, 0}}, "iso");
    expectPoints(ShapeItem::buildPoints(SHAPE_RIGHT_TRIANGLE, a, b), {{0, 0}, {-100, -40}, {0, -40}}, "right");
    expectPoints(ShapeItem::buildPoints(SHAPE_RECTANGLE, {0, 0}, {100, -40}),
                 {{0, -40}, {100, -40}, {100, 0}, {0, 0}}, "corners from the top left, clockwise");
    for (int kind : {SHAPE_STAR, SHAPE_HEXAGON, SHAPE_PENTAGON})
        for (PointF to : {PointF(-100, 40), PointF(100, -40), PointF(-100, -40)}) {
            const RectF box = ShapeItem::boundingRect(kind, a, to);
            Points want = ShapeItem::buildPoints(kind, a, {100, 40});
            for (PointF& p : want)
                p = p + PointF(box.x, box.y);
            expectPoints(ShapeItem::buildPoints(kind, a, to), want, "kind " + std::to_string(kind));
        }
}

TEST(ShapeGeometry, RegularFigures)
{
    // A star over 200 x 120: radii 100 and 38.197 about the square's centre.
    const Points star = ShapeItem::buildPoints(SHAPE_STAR, {0, 0}, {200, 120});
    ASSERT_EQ(star.size(), 10u);
    for (size_t i = 0; i < star.size(); ++i)
        EXPECT_NEAR(length(star[i] - PointF(100, 100)), i % 2 ? 38.197f : 100.f, 1e-3) << i;
    EXPECT_NEAR(ShapeItem::boundingRect(SHAPE_HEXAGON, {0, 0}, {100, 10}).height, 86.603f, 1e-3);
    EXPECT_NEAR(ShapeItem::boundingRect(SHAPE_PENTAGON, {0, 0}, {100, 10}).height, 95.106f, 1e-3);
    // Every side of the hexagon and pentagon is equal.
    for (int kind : {SHAPE_HEXAGON, SHAPE_PENTAGON}) {
        const Points p = ShapeItem::buildPoints(kind, {0, 0}, {100, 10});
        const float side = length(p[1] - p[0]);
        for (size_t i = 1; i < p.size(); ++i)
            EXPECT_NEAR(length(p[(i + 1) % p.size()] - p[i]), side, 1e-3) << kind << " side " << i;
    }
}

// The drag rule of the canvas: true squares for the square and circle,
// raw anchors for the rest, and nothing under 16 x 16.
TEST(ShapeGeometry, FromDrag)
{
    const ShapeItem::DragShape circle = ShapeItem::fromDrag(SHAPE_CIRCLE, {0, 0}, {-100, 40});
    expectRect(circle.rect, {-100, 0, 100, 100}, "circle box");
    expectPoints(circle.points, {{-100, 0}, {0, 100}}, "circle from the square's corners");
    const ShapeItem::DragShape square = ShapeItem::fromDrag(SHAPE_SQUARE, {0, 0}, {100, -40});
    expectPoints(square.points, {{0, -100}, {100, -100}, {100, 0}, {0, 0}}, "square");
    expectPoints(ShapeItem::fromDrag(SHAPE_ELLIPSE, {0, 0}, {100, -40}).points, {{0, 0}, {100, -40}}, "ellipse");
    const struct {
        float w, h;
        bool tooSmall;
    } sizes[] = {{10, 12, true}, {10, 10, true}, {15.9f, 15.9f, true}, {10, 20, false}, {20, 10, false},
                 {16, 0, false}};
    for (const auto& s : sizes)
        EXPECT_EQ(ShapeItem::fromDrag(SHAPE_RECTANGLE, {5, 5}, {5 + s.w, 5 + s.h}).tooSmall(), s.tooSmall)
            << s.w << " x " << s.h;
}

class ShapeItemTest : public ::testing::Test {
protected:
    ShapeItemTest() { ensureApp(); }

    ShapeItem& add(int kind, PointF a, PointF b, float width = 6)
    {
        const ShapeItem::DragShape shape = ShapeItem::fromDrag(kind, a, b);
        auto item = std::make_unique<ShapeItem>(shape.rect, &page);
        item->setStyle({kind, 0xFF0000FFu, width});
        item->setPointsFromPage(shape.points);
        return *static_cast<ShapeItem*>(page.addItem(std::move(item)));
    }
    static void press(GraphicsItem& i, PointF p) { i.pointerDown(i.pageToLocal(p), p); }

    BoardContext ctx = makeContext();
    GraphicsPage page{&ctx};
};

TEST_F(ShapeItemTest, HitTable)
{
    // A diagonal line from (-100, -50) to (100, 50); n is its unit normal.
    const PointF n(-1 / std::sqrt(5.f), 2 / std::sqrt(5.f));
    const struct {
        const char* what;
        int kind;
        float width;
        bool selectedBefore;
        bool locked;
        PointF at;
        bool selectedAfter;
    } cases[] = {
        {"on the line", SHAPE_LINE, 6, false, false, {0, 0}, true},
        {"11 off a thin line", SHAPE_LINE, 6, false, false, n * 11, true},
        {"13 off a thin line", SHAPE_LINE, 6, false, false, n * 13, false},
        {"18 off a 20-wide line", SHAPE_ARROW, 20, false, false, n * 18, true},
        {"22 off a 20-wide line", SHAPE_ARROW, 20, false, false, n * 22, false},
        {"in the box, far from the line", SHAPE_LINE, 6, false, false, {80, -40}, false},
        {"beyond an end", SHAPE_LINE, 6, false, false, {106, 53}, false},
        {"selected: anywhere in the box", SHAPE_LINE, 6, true, false, {80, -40}, true},
        {"selected: in the frame margin", SHAPE_LINE, 6, true, false, {115, 0}, true},
        {"selected: outside the frame", SHAPE_LINE, 6, true, false, {200, 0}, false},
        {"ellipse: inside its rectangle", SHAPE_ELLIPSE, 6, false, false, {0, 0}, true},
        {"ellipse: in its frame margin", SHAPE_ELLIPSE, 6, false, false, {-110, 0}, true},
        {"rectangle: inside, far from the sides", SHAPE_RECTANGLE, 6, false, false, {0, 0}, false},
        {"rectangle: on the closing side", SHAPE_RECTANGLE, 6, false, false, {-100, 0}, true},
        {"triangle: on the closing side", SHAPE_RIGHT_TRIANGLE, 6, false, false, {-100, 0}, true},
        {"locked, on the line", SHAPE_LINE, 6, true, true, {0, 0}, false},
    };
    for (const auto& c : cases) {
        ShapeItem& item = add(c.kind, {-100, -50}, {100, 50}, c.width);
        item.setSelected(c.selectedBefore);
        if (c.locked)
            item.addFlags(ItemFlag::LOCKED);
        press(item, c.at);
        EXPECT_EQ(item.isSelected(), c.selectedAfter) << c.what;
        if (c.selectedAfter) {
            EXPECT_EQ(item.pointsAtDown(), item.points()) << c.what;
        }
        page.removeItem(item.id());
    }
}

TEST_F(ShapeItemTest, DeleteButtonKeepsTheSelectionAndDeletesOnRelease)
{
    MessageRecorder board;
    ctx.boardWindow = &board;
    ShapeItem& item = add(SHAPE_LINE, {-100, -50}, {100, 50});
    press(item, {0, 0});
    ASSERT_TRUE(item.isSelected());
    const RectF f = item.frameRect();
    const PointF button(f.right() - 48 + 5, f.bottom() + 5);
    press(item, button);
    EXPECT_TRUE(item.isSelected());
    item.pointerUp(item.pageToLocal(button), button);
    board.flush();
    ASSERT_EQ(board.received.size(), 1u);
    EXPECT_EQ(board.received[0].message, UM_DELETE_ITEM);
    EXPECT_EQ(board.received[0].wParam, item.id());
}

// A straight line has a side of no extent: its points stay finite through
// corner and edge drags.
TEST_F(ShapeItemTest, ResizeScalesPointsAndKeepsLinesFinite)
{
    ShapeItem& line = add(SHAPE_LINE, {-100, 0}, {100, 0});
    ASSERT_EQ(line.rect().height, 0.f);
    press(line, {0, 0});
    ASSERT_TRUE(line.isSelected());
    press(line, {110, 10});  // the bottom-right corner handle
    line.dragTo({}, {130, 30}, 1);
    expectRect(line.rect(), {-120, -20, 240, 40}, "line after the corner drag");
    expectPoints(line.points(), {{-120, 0}, {120, 0}}, "line after the corner drag");
    press(line, {130, 0});  // the right edge handle
    line.dragTo({}, {150, 0}, 1);
    expectPoints(line.points(), {{-140, 0}, {140, 0}}, "line after the edge drag");
    for (PointF p : line.points())
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));

    ShapeItem& box = add(SHAPE_RECTANGLE, {-50, -25}, {50, 25});
    press(box, {0, -25});
    ASSERT_TRUE(box.isSelected());
    press(box, {55, 30});  // bottom-right corner handle
    box.dragTo({}, {80, 42.5f}, 1);
    expectRect(box.rect(), {-75, -37.5f, 150, 75}, "rectangle");
    expectPoints(box.points(), {{-75, -37.5f}, {75, -37.5f}, {75, 37.5f}, {-75, 37.5f}}, "rectangle corners");
}

// Render probes on a white picture, antialiased as the canvas draws.
class ShapeDrawing : public ::testing::Test {
protected:
    ShapeDrawing() { ensureApp(); }

    // Draws through a painter translated by `shift` with the points moved
    // back by it, so every shift puts the shape on the same pixels.
    QImage draw(int kind, float width, Points points, PointF shift = {})
    {
        QImage img(420, 220, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.translate(shift.x, shift.y);
        for (PointF& q : points)
            q = q - shift;
        ShapeItem::drawShape({kind, 0xFF000000u, width}, points, p);
        return img;
    }
    static bool inked(const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)) > 128; }
    // Inked pixels of column x.
    static int columnInk(const QImage& img, int x)
    {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            n += inked(img, x, y);
        return n;
    }
};

// The head is 2 x width long and wide at its base and sits at B, also for
// a line drawn right to left; at the default width it is 20 long and wide,
// over three times the line. Round ends are discs of 2 x width.
TEST_F(ShapeDrawing, ArrowHeadAndRoundEnds)
{
    const QImage arrow = draw(SHAPE_ARROW, 12, {{300, 100}, {100, 100}});
    int leftInk = 0, rightInk = 0;  // the widest column near each end
    for (int x = 96; x < 130; ++x)
        leftInk = std::max(leftInk, columnInk(arrow, x));
    for (int x = 280; x < 310; ++x)
        rightInk = std::max(rightInk, columnInk(arrow, x));
    EXPECT_GE(leftInk, rightInk + 9) << "the head is at the left end";
    EXPECT_FALSE(inked(arrow, 98, 100)) << "the tip is at B";
    EXPECT_TRUE(inked(arrow, 102, 100));
    EXPECT_NEAR(columnInk(arrow, 123), 23, 1) << "24 wide at the base (x 124)";
    EXPECT_NEAR(columnInk(arrow, 112), 12, 1) << "half as wide half-way";
    EXPECT_NEAR(columnInk(arrow, 200), 12, 1) << "the line";
    EXPECT_TRUE(inked(arrow, 305, 100)) << "a round start";
    EXPECT_FALSE(inked(arrow, 308, 100));

    const float defaultWidth = ShapeStyle{}.width;
    const QImage thin = draw(SHAPE_ARROW, defaultWidth, {{300, 100}, {100, 100}});
    EXPECT_NEAR(columnInk(thin, 119), 19, 1) << "20 wide at the base (x 120)";
    EXPECT_NEAR(columnInk(thin, 200), defaultWidth, 1) << "the line";

    const QImage ends = draw(SHAPE_ROUND_ENDS, 8, {{100, 100}, {300, 100}});
    EXPECT_NEAR(columnInk(ends, 100), 16, 1);
    EXPECT_NEAR(columnInk(ends, 300), 16, 1);
    EXPECT_NEAR(columnInk(ends, 200), 8, 1);
    EXPECT_TRUE(inked(ends, 93, 100));
    EXPECT_FALSE(inked(ends, 90, 100));
}

// Dashes three widths long, gaps one width: a period of 4 x width.
TEST_F(ShapeDrawing, DashedLineRhythm)
{
    const float w = 6;
    const QImage img = draw(SHAPE_DASHED_LINE, w, {{20, 100}, {404, 100}});
    std::vector<int> runs;  // alternating ink and gap lengths along the line
    bool ink = true;
    int run = 0;
    for (int x = 20; x < 404; ++x) {
        if (inked(img, x, 100) == ink) {
            ++run;
            continue;
        }
        runs.push_back(run);
        ink = !ink;
        run = 1;
    }
    ASSERT_GE(runs.size(), 20u);
    for (size_t i = 0; i + 2 < runs.size(); i += 2) {
        EXPECT_NEAR(runs[i], 3 * w, 1) << "dash " << i / 2;
        EXPECT_NEAR(runs[i + 1], w, 1) << "gap " << i / 2;
    }
    EXPECT_TRUE(inked(img, 18, 100)) << "a round start";
    EXPECT_TRUE(inked(img, 406, 100)) << "a round end, also after a gap";
}

// A star tip of 36 degrees reaches its miter point, (w / 2) / sin 18 beyond
// the vertex (12.9 for width 8). A tip so sharp that its miter would be 14
// widths long (inner to outer corner) is cut 5 widths beyond the vertex.
TEST_F(ShapeDrawing, TipsAreMitredUpToTheLimit)
{
    const Points star = ShapeItem::buildPoints(SHAPE_STAR, {110, 30}, {290, 210});
    ASSERT_EQ(star[0], PointF(200, 30));
    const QImage img = draw(SHAPE_STAR, 8, star);
    EXPECT_TRUE(inked(img, 200, 30 - 10)) << "ten above the top vertex";
    EXPECT_FALSE(inked(img, 200, 30 - 15));

    // Apex half-angle asin(1 / 14): half the base is 180 x tan of it.
    const float half = 180 * std::tan(std::asin(1.f / 14));
    const QImage sharp = draw(SHAPE_ISOSCELES_TRIANGLE, 4, ShapeItem::buildPoints(SHAPE_ISOSCELES_TRIANGLE,
                                                                               {200 - half, 40}, {200 + half, 220}));
    EXPECT_GT(qAlpha(sharp.pixel(200, 40 - 17)), 128) << "the miter up to 20 beyond the apex";
    EXPECT_EQ(qAlpha(sharp.pixel(200, 40 - 23)), 0) << "cut there, not at its point 28 beyond";
}

// The band is hatched with backward diagonals (lower left to upper right)
// and clear gaps between them, laid on the device's pixels wherever the
// item's drawing is translated to.
TEST_F(ShapeDrawing, HatchedBandHasDiagonalsAndGaps)
{
    const QImage img = draw(SHAPE_HATCHED_BAND, 30, {{50, 100}, {350, 100}});
    for (PointF shift : {PointF(13, 5), PointF(-37.5f, 101.25f)}) {
        const QImage moved = draw(SHAPE_HATCHED_BAND, 30, {{50, 100}, {350, 100}}, shift);
        int differing = 0;
        for (int y = 88; y < 112; ++y)
            for (int x = 60; x < 340; ++x)
                differing += moved.pixel(x, y) != img.pixel(x, y);
        EXPECT_EQ(differing, 0) << shift.x << ", " << shift.y;
    }
    int inkedCount = 0, clear = 0, diagonal = 0;
    for (int y = 90; y < 110; ++y)
        for (int x = 100; x < 300; ++x) {
            const bool on = inked(img, x, y);
            inkedCount += on;
            clear += qAlpha(img.pixel(x, y)) == 0;
            diagonal += on && inked(img, x + 1, y - 1);
        }
    EXPECT_GT(inkedCount, 200 * 20 / 16) << "lines";
    EXPECT_GT(clear, 200 * 20 / 2) << "transparent gaps";
    EXPECT_GT(diagonal, inkedCount * 9 / 10) << "each line runs up to the right";
    EXPECT_FALSE(inked(img, 200, 80)) << "the band is 30 wide";
}

}  // namespace
