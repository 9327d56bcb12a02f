/*
 * Checks freehand strokes from their points through to drawn pixels. The fixture's stroke() gives
 * a CurveItem its pen and then its points, and tests read back the outlines, colour or flags that
 * result. Two tests call updateOutlineTail directly, point by point, as happens while a stroke is
 * being drawn; one of them holds the lists it grows against those of a committed item. The
 * rendering tests pass pen, points and outlines to drawStroke over a 100 x 100 layer and probe
 * single pixels. The spline behind the curves is checked alone, without a page.
 */
#include "whiteboard/cardinal_spline.h"
#include "whiteboard/curve_item.h"
#include "whiteboard/graphics_page.h"
#include "wb_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Points = CurveItem::Points;

// The points run along the x axis from the origin, so every offset of an outline shows up in y
// alone and the tip lies at ((n - 1) * step, 0).
Points line(int n, float step = 10)
{
    Points p;
    for (int i = 0; i < n; ++i)
        p.push_back({i * step, 0});
    return p;
}

struct StrokeFixture : ::testing::Test {
    // The page keeps the address of ctx, so ctx is declared first: it is built before the page and
    // destroyed after it.
    BoardContext ctx = makeContext();
    GraphicsPage page{&ctx};

    std::unique_ptr<CurveItem> stroke(int kind, const Points& points, float width = 9, uint32_t colour = 0xFFFFFFFF,
                                      const QImage* picture = nullptr)
    {
        auto s = std::make_unique<CurveItem>(RectF(), &page);
        s->setPen(kind, colour, width, picture);
        s->setPointsLocal(points);
        return s;
    }
};

// width 9: half = 3. The left normal of a stroke going right points down.
TEST_F(StrokeFixture, TaperedOutlineOffsets)
{
    // Segment i is offset by half x min(1, (n - 1 - i) / min(n, 12)): full width until the last 12
    // segments, then a linear taper. With n = 20, entry 7 still has 12 / 12 and gives 3, while
    // entry 8 has 11 / 12. Below 12 points the divisor is n itself, so even the first entry is
    // narrower than 3.
    const struct {
        int n;
        std::vector<float> offsets;  // of entries 0, 1, ... (first few and the last segment)
        int lastSegment;
        float lastOffset;
    } cases[] = {
        {1, {}, -1, 0},
        {2, {1.5f}, 0, 1.5f},                         // 3 x (2 - 1 - 0) / 2
        {12, {3 * 11 / 12.f, 3 * 10 / 12.f}, 10, 3 / 12.f},
        {13, {3, 3 * 11 / 12.f}, 11, 3 / 12.f},
        {20, {3, 3, 3, 3, 3, 3, 3, 3, 3 * 11 / 12.f}, 18, 3 / 12.f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        auto s = stroke(PEN_TAPERED, line(c.n));
        const Points& left = s->outlineLeft();
        const Points& right = s->outlineRight();
        ASSERT_EQ(left.size(), size_t(c.n));
        ASSERT_EQ(right.size(), size_t(c.n));
        EXPECT_EQ(left.back(), PointF((c.n - 1) * 10.f, 0));  // the tip ends the left outline
        EXPECT_EQ(right.front(), left.back());               // and starts the right one
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            EXPECT_NEAR(left[i].y, c.offsets[i], 1e-5) << i;
            // The right outline runs from the tip back to the start, so the partner of left entry
            // i is at n - 1 - i. Left followed by right thus walks once around the stroke.
            EXPECT_NEAR(right[size_t(c.n) - 1 - i].y, -c.offsets[i], 1e-5) << i;
        }
        if (c.lastSegment >= 0) {
            EXPECT_NEAR(left[size_t(c.lastSegment)].y, c.lastOffset, 1e-5);
        }
    }
}

TEST_F(StrokeFixture, IdenticalConsecutivePointsAddNothing)
{
    // A repeated point has no direction, hence no normal to offset along. The four points leave
    // two real segments, which give two entries, and the tip makes the third.
    auto s = stroke(PEN_TAPERED, {{0, 0}, {10, 0}, {10, 0}, {20, 0}});
    EXPECT_EQ(s->outlineLeft().size(), 3u);
    EXPECT_EQ(s->outlineRight().size(), 3u);
    auto same = stroke(PEN_TAPERED, {{5, 5}, {5, 5}, {5, 5}, {5, 5}});
    EXPECT_EQ(same->outlineLeft().size(), 1u);  // only the tip
    // No cap and no outline: four identical points draw nothing.
    QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    same->drawContent(p);
    p.end();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(qAlpha(img.pixel(x, y)), 0);
}

// While drawing, only the tail is recomputed; the lists then equal the ones
// built in full at commit.
TEST_F(StrokeFixture, TailUpdateEqualsFullOutline)
{
    // 12 and 13 lie on either side of the taper's length. At 40 the early entries have long left
    // the tail, so they must have received their final full offset before the update stopped
    // touching them.
    for (int n : {1, 2, 12, 13, 40}) {
        SCOPED_TRACE(n);
        Points points, left, right;
        for (int i = 0; i < n; ++i) {
            points.push_back({i * 7.f, 20 * std::sin(i * 0.4f)});
            CurveItem::updateOutlineTail(PEN_TAPERED, 9, nullptr, points, left, right);
        }
        auto s = stroke(PEN_TAPERED, points);
        // While drawing, the right list grows in point order, like the left one. The committed
        // item stores it tip first, so it is turned round before comparing.
        Points reversed(right.rbegin(), right.rend());
        ASSERT_EQ(left.size(), s->outlineLeft().size());
        for (size_t i = 0; i < left.size(); ++i) {
            EXPECT_NEAR(left[i].x, s->outlineLeft()[i].x, 1e-4);
            EXPECT_NEAR(left[i].y, s->outlineLeft()[i].y, 1e-4);
            EXPECT_NEAR(reversed[i].x, s->outlineRight()[i].x, 1e-4);
            EXPECT_NEAR(reversed[i].y, s->outlineRight()[i].y, 1e-4);
        }
    }
}

TEST_F(StrokeFixture, StampsAreSpacedAtOnePointTwoPictureWidths)
{
    QImage stamp(128, 128, QImage::Format_ARGB32_Premultiplied);
    // The spacing comes from the picture's width, 1.2 x 128 = 153.6, and not from the pen width of
    // 6.
    const float spacing = 1.2f * 128;
    const struct {
        float distance;
        size_t added;
    } cases[] = {{0.5f * spacing, 0}, {spacing, 1}, {3.5f * spacing, 3}, {10.01f * spacing, 10}};
    // One long move must place all the stamps that fit: 3.5 spacings add three, and the remaining
    // half adds none. Exactly one spacing already counts. The last case goes slightly past ten so
    // that rounding in the repeated steps cannot lose the tenth.
    for (const auto& c : cases) {
        // The stamp pen keeps its stamp positions in the left list. The right list is passed only
        // because the call takes both.
        Points points{{0, 0}}, stamps, unused;
        CurveItem::updateOutlineTail(PEN_STAMP, 6, &stamp, points, stamps, unused);
        ASSERT_EQ(stamps.size(), 1u);
        points.push_back({c.distance, 0});
        CurveItem::updateOutlineTail(PEN_STAMP, 6, &stamp, points, stamps, unused);
        EXPECT_EQ(stamps.size(), 1 + c.added) << c.distance;
        EXPECT_LE(length(stamps.back()), c.distance + 1e-3);
        if (c.added) {
            EXPECT_NEAR(length(stamps[1] - stamps[0]), spacing, 1e-3);
        }
    }
    Points points{{0, 0}}, stamps, unused;
    CurveItem::updateOutlineTail(PEN_STAMP, 6, nullptr, points, stamps, unused);
    EXPECT_TRUE(stamps.empty());  // without a picture the stamp pen does nothing
}

TEST_F(StrokeFixture, StoredColourAndFlagsByKind)
{
    // The alpha passed in, 0x10, is dropped for each kind: the highlighter stores 0x80 and the
    // others 0xFF, while the colour's lower 24 bits stay as given.
    for (int kind = 0; kind <= 6; ++kind) {
        auto s = stroke(kind, line(3), 6, 0x10A1B2C3);
        EXPECT_EQ(s->colour(), kind == PEN_HIGHLIGHTER ? 0x80A1B2C3u : 0xFFA1B2C3u) << kind;
        EXPECT_EQ(s->hasFlag(ItemFlag::ERASER_STROKE), kind == PEN_ERASER) << kind;
        EXPECT_TRUE(s->hasFlag(ItemFlag::LOCKED));
    }
    auto blink = stroke(PEN_BLINKING, line(3), 6, 0xFF000000);
    blink->setBlinkAlpha(0xFA);
    blink->blinkStep();
    EXPECT_EQ(blink->colour() >> 24, 4u);  // 0xFA + 10 wraps
    auto other = stroke(PEN_HIGHLIGHTER, line(3), 6, 0xFF000000);
    // Setting the blink alpha must leave a stroke of another kind alone; the highlighter keeps its
    // 0x80.
    other->setBlinkAlpha(0);
    EXPECT_EQ(other->colour() >> 24, 0x80u);
}

TEST_F(StrokeFixture, LockedStrokeIsNeverSelected)
{
    auto s = stroke(PEN_HIGHLIGHTER, line(5));
    // The press is exactly on the line, so only the lock can be the reason that nothing is
    // selected.
    s->pointerDown({10, 0}, {10, 0});
    EXPECT_FALSE(s->isSelected());
}

// Strokes are created locked, so this path only runs if that changes: a
// stroke is picked near its line, and resizing a straight line keeps its
// points finite.
TEST_F(StrokeFixture, UnlockedStrokeHitAndResizeOfAStraightLine)
{
    auto s = std::make_unique<CurveItem>(RectF(-50, 0, 100, 0), &page);
    s->setPen(PEN_HIGHLIGHTER, 0xFFFFFFFF, 6, nullptr);
    s->setPointsLocal({{-50, 0}, {50, 0}});
    // Clearing the flags removes the lock that a new stroke carries; without this the presses
    // below would be ignored.
    s->setFlags(0);
    s->pointerDown({0, 20}, {0, 20});  // inside the frame, 20 from the line
    EXPECT_FALSE(s->isSelected());
    s->pointerDown({0, 5}, {0, 5});
    ASSERT_TRUE(s->isSelected());
    // The points span no height, so a scale taken from it would divide by zero and turn y into
    // NaN. The width doubles from 100 to 200, which moves the right end from x = 50 to 100.
    s->setSize(200, 32);
    for (const PointF& p : s->points()) {
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        EXPECT_EQ(p.y, 0);
    }
    EXPECT_EQ(s->points()[1].x, 100);
}

TEST(CardinalSpline, PassesThroughEveryPointWithSmoothJoins)
{
    const Points pts{{0, 0}, {30, 10}, {60, -20}, {90, 0}};
    const QPainterPath path = cardinalCurve(pts);
    // One move to the first point, then three elements for each of the three cubic segments: two
    // controls and an end point. Point i is therefore element 3 * i, and elements 2 and 4 are the
    // controls on either side of point 1.
    ASSERT_EQ(path.elementCount(), 1 + 3 * 3);
    for (size_t i = 0; i < pts.size(); ++i) {
        const QPainterPath::Element e = path.elementAt(int(i * 3));
        EXPECT_FLOAT_EQ(float(e.x), pts[i].x);
        EXPECT_FLOAT_EQ(float(e.y), pts[i].y);
    }
    // Around point 1 the incoming and outgoing controls are symmetric, at
    // tension / 3 of the neighbours' chord.
    const QPointF in(path.elementAt(2).x, path.elementAt(2).y), at(30, 10), out(path.elementAt(4).x, path.elementAt(4).y);
    EXPECT_NEAR((at - in).x(), (out - at).x(), 1e-4);
    // The neighbours of point 1 are (0, 0) and (60, -20). A sixth of that chord is a tension of
    // 0.5 divided by 3.
    EXPECT_NEAR((out - at).x(), 60 / 6.0, 1e-4);
    EXPECT_NEAR((out - at).y(), -20 / 6.0, 1e-4);
    EXPECT_EQ(cardinalCurve({{1, 1}}).elementCount(), 0);
}

// Rendering: strokes drawn into a transparent 100 x 100 layer, origin at the centre.
struct StrokeRender : StrokeFixture {
    QImage layer{100, 100, QImage::Format_ARGB32_Premultiplied};
    // A new QImage has undefined pixels, so the layer must be cleared before a test may expect
    // alpha 0 anywhere.
    StrokeRender() { layer.fill(Qt::transparent); }
    void draw(const PenStyle& pen, const Points& points, const Points& left, const Points& right, bool noDot)
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        // Local (0, 0) becomes pixel (50, 50), which is why the probes below are written as 50
        // plus a local offset.
        p.translate(50, 50);
        CurveItem::drawStroke(pen, points, left, right, noDot, p);
    }
    void draw(CurveItem& s) { draw(s.pen(), s.points(), s.outlineLeft(), s.outlineRight(), false); }
};

TEST_F(StrokeRender, OnePointTaperedStrokeIsADotWhenCommittedAndNothingWhileDrawn)
{
    auto s = stroke(PEN_TAPERED, {{0, 0}}, 20, 0xFFFF0000);
    // The call with noDot set has to come first, because the layer is not cleared between the two
    // draws.
    draw(PenStyle{PEN_TAPERED, 0xFFFF0000, 20, nullptr}, s->points(), s->outlineLeft(), s->outlineRight(), true);
    EXPECT_EQ(qAlpha(layer.pixel(50, 50)), 0);
    draw(*s);
    EXPECT_TRUE(pixelNear(layer, 50, 50, 0xFEFF0000, 3));
    // Width 20 is the dot's diameter here: 8 from the centre is inside the radius of 10, and 12 is
    // outside.
    EXPECT_TRUE(pixelNear(layer, 50 + 8, 50, 0xFEFF0000, 3));
    EXPECT_EQ(qAlpha(layer.pixel(50 + 12, 50)), 0);
    EXPECT_EQ(qAlpha(layer.pixel(50, 50 - 12)), 0);
}

TEST_F(StrokeRender, TaperedStrokeNarrowsTowardsItsTip)
{
    Points pts;
    for (int i = 0; i < 30; ++i)
        pts.push_back({-45 + i * 3.f, 0});
    auto s = stroke(PEN_TAPERED, pts, 24, 0xFFFFFFFF);  // half width 8 each side
    draw(*s);
    auto covered = [&](int x) {
        int n = 0;
        for (int y = 0; y < 100; ++y)
            n += qAlpha(layer.pixel(x, y)) > 128;
        return n;
    };
    // Column 20 is local x = -30, point 5, with 24 segments still to come, so it has the full 8 on
    // each side. Column 90 falls in the last segment, whose offset is 8 / 12, so little more than
    // one row can be covered.
    EXPECT_GE(covered(20), 16);       // full width in the body
    EXPECT_LT(covered(90), covered(20) / 2);  // near the tip
    EXPECT_GE(qAlpha(layer.pixel(50, 50)), 0xFE);
}

TEST_F(StrokeRender, HighlighterIsHalfTransparent)
{
    auto s = stroke(PEN_HIGHLIGHTER, {{-40, 0}, {0, 0}, {40, 0}}, 10, 0xFF0000FF);
    draw(*s);
    // The probe sits on the middle point, where the two segments meet. Painted one by one and
    // overlapping there, they could add up to about 0xC0 instead of 0x80.
    EXPECT_TRUE(pixelNear(layer, 50, 50, 0x800000FF, 3));
    EXPECT_EQ(qAlpha(layer.pixel(50, 50 + 8)), 0);
}

TEST_F(StrokeRender, MultiLineCoversTheDiagonalBand)
{
    // A vertical stroke of width 6: copies moved by (i - 3, 3 - i), i = 0..5,
    // so 2-px lines at x offsets -3 .. 2.
    auto s = stroke(PEN_MULTI_LINE, {{0, -40}, {0, 0}, {0, 40}}, 6, 0xFFFFFFFF);
    draw(*s);
    // At row 50 the six lines together span x from -4 to 3, so the pixels at -3 to 2 are fully
    // inside, and those at -6 and 5 are clear of the band.
    for (int dx = -3; dx <= 2; ++dx)
        EXPECT_GT(qAlpha(layer.pixel(50 + dx, 50)), 100) << dx;
    EXPECT_EQ(qAlpha(layer.pixel(50 - 6, 50)), 0);
    EXPECT_EQ(qAlpha(layer.pixel(50 + 5, 50)), 0);
}

TEST_F(StrokeRender, EraserClearsTheLayerUnderItsCurve)
{
    layer.fill(0xFFFF0000);
    auto s = stroke(PEN_ERASER, {{-40, 0}, {0, 0}, {40, 0}}, 10);
    draw(*s);
    // The eraser's pen colour is opaque white, so alpha 0 shows that it removes pixels and does
    // not paint over them.
    EXPECT_EQ(qAlpha(layer.pixel(50, 50)), 0);
    EXPECT_TRUE(pixelNear(layer, 50, 50 + 10, 0xFFFF0000, 0));
}

TEST_F(StrokeRender, TextureAndStampsUseTheirPicture)
{
    QImage texture(8, 8, QImage::Format_ARGB32_Premultiplied);
    texture.fill(0xFF00FF00);
    // The pen colour is white, so the green can come only from the picture.
    auto t = stroke(PEN_TEXTURE, {{-40, 0}, {0, 0}, {40, 0}}, 10, 0xFFFFFFFF, &texture);
    draw(*t);
    EXPECT_TRUE(pixelNear(layer, 50, 50, 0xFF00FF00, 0));

    layer.fill(Qt::transparent);
    QImage stamp(10, 6, QImage::Format_ARGB32_Premultiplied);
    stamp.fill(0xFF0000FF);
    // Points set on a stamp stroke are the stamp centres themselves and are not spaced again.
    // Spacing this 70.7 long line by 1.2 x 10 would end at about (12.4, 12.4), and the probe at
    // (24, 22) would find nothing.
    auto s = stroke(PEN_STAMP, {{-30, -30}, {20, 20}}, 6, 0xFFFFFFFF, &stamp);
    draw(*s);
    EXPECT_TRUE(pixelNear(layer, 50 - 30 - 5, 50 - 30 - 3, 0xFF0000FF, 0));  // top-left of the first stamp
    EXPECT_TRUE(pixelNear(layer, 50 + 20 + 4, 50 + 20 + 2, 0xFF0000FF, 0));
    EXPECT_EQ(qAlpha(layer.pixel(50 + 20 + 5, 50 + 20)), 0);
    EXPECT_EQ(qAlpha(layer.pixel(50, 50)), 0);  // nothing between stamps
}

}  // namespace
