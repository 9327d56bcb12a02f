#include "canvas_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A hand-drawn loop that crosses itself, about 3 page units per move.
std::vector<PointF> loopPath()
{
    std::vector<PointF> pts;
    for (int i = 0; i < 400; ++i) {
        const double t = i * 2 * M_PI / 400;
        pts.push_back({float(150 * std::sin(t)), float(90 * std::sin(2 * t))});
    }
    return pts;
}

struct PenCase {
    const char* name;
    PenStyle pen;
};

// The live stroke drawn move by move, each frame repainting only the
// rectangle the move dirtied, ends as the stroke drawn at once: the same
// pixels up to antialiasing where pieces meet, no seam, no darker joint.
TEST(LiveStroke, DrawnMoveByMoveEqualsDrawnAtOnce)
{
    ensureWidgetApp();
    const PenCase cases[] = {
        {"tapered", {PEN_TAPERED, 0xFFFFFFFF, 12, nullptr}},
        {"highlighter", {PEN_HIGHLIGHTER, 0x80FFE000, 24, nullptr}},
        {"multi-line", {PEN_MULTI_LINE, 0xFF40C0FF, 6, nullptr}},
    };
    for (const PenCase& c : cases) {
        BoardContext ctx = makeContext(400, 300);
        GraphicsPage page(&ctx);
        CanvasRenderer renderer(ctx);
        ASSERT_TRUE(renderer.resize({400, 300}));
        renderer.setPage(&page);
        renderer.setViewport({-200, -150, 400, 300});
        renderer.renderAll(true);

        QImage frame(400, 300, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&frame);
        renderer.paintFrame(painter, frame.rect(), FrameState{});
        CurveItem::Points points, left, right;
        const LiveStroke live{c.pen, points, left, right};
        FrameState state;
        state.liveStroke = &live;
        renderer.liveStroke().reset();
        for (const PointF& p : loopPath()) {
            points.push_back(p);
            CurveItem::updateOutlineTail(c.pen.kind, c.pen.width, c.pen.picture, points, left, right);
            const QRect dirty = renderer.liveStroke().update(live, renderer.pageToBoard(), renderer.size());
            renderer.paintFrame(painter, dirty, state);
        }
        painter.end();
        EXPECT_GT(renderer.liveStroke().pieceCount(), 100) << c.name;

        QImage reference = renderer.composite().copy();
        {
            QPainter p(&reference);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setTransform(renderer.pageToBoard());
            CurveItem::drawStroke(c.pen, points, left, CurveItem::Points(right.rbegin(), right.rend()), true, p);
        }
        // Pieces meet with both antialiased rims: a handful of edge pixels
        // may differ a little; a seam or a darker joint would differ along
        // the stroke's width.
        const ImageDiff d = compareImages(frame, reference, 48);
        EXPECT_LT(d.pixelsOver, 30) << c.name << ": max delta " << d.maxDelta;
        EXPECT_EQ(compareImages(frame, reference, 100).pixelsOver, 0) << c.name;
    }
}

// Through the widget: track 0 of the pen tool is shown over the composite
// and a new stroke starts from an empty layer.
TEST(LiveStroke, ViewShowsTrackZeroOfThePenTool)
{
    ensureWidgetApp();
    BoardContext ctx = makeContext(400, 300);
    ctx.backgroundColour = 0xFF000000;
    GraphicsPage page(&ctx);
    TestView view(ctx);
    view.resize(400, 300);
    view.setPage(&page, false);
    view.frame();
    view.setPen(PEN_TAPERED, 0xFFFFFFFF, 12, nullptr);
    for (int round = 0; round < 2; ++round) {
        auto track = std::make_shared<TouchMotion>();
        view.motions_[0] = track;
        const float y = round == 0 ? -50.0f : 50.0f;
        for (const PointF& p : line({-150, y}, {150, y}, 3)) {
            track->points.push_back(p);
            CurveItem::updateOutlineTail(PEN_TAPERED, 12, nullptr, track->points, track->left, track->right);
            view.liveStrokeChanged();
        }
        const QImage f = view.frame();
        EXPECT_TRUE(pixelNear(f, 100, 150 + int(y), 0xFFFFFFFF, 20)) << round;
        EXPECT_TRUE(pixelNear(f, 100, 150 - int(y), 0xFF000000, 20)) << "the earlier stroke is gone " << round;
        view.motions_.clear();
    }
    view.tool_ = TOOL_SELECT;
    view.motions_[0] = std::make_shared<TouchMotion>();
    EXPECT_TRUE(pixelNear(view.frame(), 100, 200, 0xFF000000, 20)) << "only the pen tool shows the stroke";
}

}  // namespace
