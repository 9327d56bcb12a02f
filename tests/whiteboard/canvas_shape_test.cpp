// The shape tool through real mouse drags on a shown board at zoom 1: what a
// drag creates, and that the preview during the drag is the shape committed.
#include "canvas_test_support.h"

#include "whiteboard/shape_item.h"

#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

class CanvasShape : public ::testing::Test {
protected:
    CanvasShape()
    {
        view = std::make_unique<TestView>(ctx, &parent);
        parent.resize(800, 600);
        view->resize(800, 600);
        view->setPage(&page, false);
        view->setTool(TOOL_SHAPE, true);
        parent.show();
        view->frame();
        window = parent.windowHandle();
    }

    // Board pixels of a page point (zoom 1, the page origin at the centre).
    static QPoint at(float pageX, float pageY) { return QPoint(int(pageX) + 400, int(pageY) + 300); }
    void press(QPoint p) { QTest::mousePress(window, Qt::LeftButton, {}, p); }
    void moveTo(QPoint a, QPoint b)
    {
        for (int i = 1; i <= 8; ++i)
            QTest::mouseMove(window, a + (b - a) * i / 8);
    }
    void release(QPoint p) { QTest::mouseRelease(window, Qt::LeftButton, {}, p); }

    WidgetApp app;
    BoardContext ctx = makeContext(800, 600);
    RecordingParent parent;
    GraphicsPage page{&ctx};
    std::unique_ptr<TestView> view;
    QWindow* window = nullptr;
};

TEST_F(CanvasShape, OnlyDragsOfSixteenOrMoreMakeAShape)
{
    view->setShapeStyle(SHAPE_RECTANGLE, 0xFF00FF00u, 4);
    const struct {
        int w, h;
        bool made;
    } drags[] = {{10, 12, false}, {10, 10, false}, {10, 20, true}, {20, 10, true}};
    for (const auto& d : drags) {
        page.clearAll();
        const QPoint from = at(-50, -40);
        press(from);
        moveTo(from, from + QPoint(d.w, d.h));
        release(from + QPoint(d.w, d.h));
        ASSERT_EQ(page.items().size(), d.made ? 1u : 0u) << d.w << " x " << d.h;
        if (!d.made)
            continue;
        auto* shape = dynamic_cast<ShapeItem*>(page.items().front());
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->rect(), RectF(-50, -40, float(d.w), float(d.h)));
        EXPECT_EQ(shape->kind(), SHAPE_RECTANGLE);
        EXPECT_EQ(shape->colour(), 0xFF00FF00u);
        EXPECT_EQ(shape->width(), 4.f);
        EXPECT_FALSE(shape->hasFlag(ItemFlag::LOCKED));
    }
}

// The frame during the drag (the preview) against the frame after the
// release (the committed shape), per kind; a circle dragged wide comes out
// as the square's circle in both.
TEST_F(CanvasShape, PreviewMatchesTheCommittedShape)
{
    for (int kind : {SHAPE_ARROW, SHAPE_DASHED_LINE, SHAPE_HATCHED_BAND, SHAPE_CIRCLE, SHAPE_STAR, SHAPE_PENTAGON}) {
        page.clearAll();
        view->refresh();
        view->setShapeStyle(kind, 0xFFFFD000u, 9);
        const QImage before = view->frame();
        const QPoint from = at(100, 80), to = at(-120, -40);
        press(from);
        moveTo(from, to);
        const QImage preview = view->frame();
        release(to);
        ASSERT_EQ(page.items().size(), 1u) << kind;
        const QImage committed = view->frame();
        EXPECT_GT(compareImages(before, preview, 8).pixelsOver, 300) << "kind " << kind << ": a preview shows";
        const ImageDiff d = compareImages(preview, committed, 8);
        EXPECT_EQ(d.pixelsOver, 0) << "kind " << kind << ", largest difference " << d.maxDelta;
    }
    page.clearAll();
    view->setShapeStyle(SHAPE_CIRCLE, 0xFFFFD000u, 9);
    press(at(0, 0));
    moveTo(at(0, 0), at(-100, 40));
    release(at(-100, 40));
    ASSERT_EQ(page.items().size(), 1u);
    EXPECT_EQ(page.items().front()->rect(), RectF(-100, 0, 100, 100));
}

}  // namespace
