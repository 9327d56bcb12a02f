#include "canvas_test_support.h"

#include "whiteboard/board_utilities.h"
#include "whiteboard/canvas_messages.h"
#include "whiteboard/shape_item.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kRed = 0xFFE00000, kBlue = 0xFF0040FF, kGreen = 0xFF00C000;
constexpr uint32_t kTileA = 0xFF505050, kTileB = 0xFF707070;

// A board of 400 x 300 with a checkered tile as its background picture.
class CanvasView : public ::testing::Test {
protected:
    CanvasView()
    {
        ensureWidgetApp();
        QImage tile(32, 32, QImage::Format_ARGB32_Premultiplied);
        tile.fill(kTileA);
        QPainter(&tile).fillRect(0, 0, 16, 16, QColor::fromRgba(kTileB));
        ctx.backgroundPictures = {tile, QImage()};
        view = std::make_unique<TestView>(ctx, &parent);
        view->resize(400, 300);
        view->setPage(&page, false);
        view->frame();  // the first paint makes the layers
    }
    ~CanvasView() override { view.reset(); }

    WidgetApp app;
    BoardContext ctx = makeContext(400, 300);
    RecordingParent parent;
    GraphicsPage page{&ctx};
    std::unique_ptr<TestView> view;
    ScratchFolder folder;

    // The scene: a red picture under a blue stroke, an eraser stroke through
    // the blue, then a green stroke down the hole.
    void addInk(bool render)
    {
        view->addItemAndRender(makeStroke(page, line({-150, 0}, {150, 0}, 10), PEN_TAPERED, kBlue, 30), render);
        view->addItemAndRender(makeStroke(page, line({0, -60}, {0, 60}, 10), PEN_ERASER, 0, 40), render);
        view->addItemAndRender(makeStroke(page, line({0, -80}, {0, 80}, 10), PEN_TAPERED, kGreen, 6), render);
    }
    GraphicsItem* addPicture(bool render)
    {
        return view->addItemAndRender(solidPicture(page, folder, kRed, 200, 150, {-100, -75, 200, 150}), render);
    }
};

TEST_F(CanvasView, LayersShowPicturesThroughErasedInkAndKeepLaterInk)
{
    addPicture(true);
    addInk(true);
    const QImage f = view->frame();
    // Board pixel = page point + (200, 150).
    EXPECT_TRUE(pixelNear(f, 212, 150, kRed)) << "the hole shows the picture";
    EXPECT_TRUE(pixelNear(f, 200, 140, kGreen)) << "ink drawn after the eraser stays";
    EXPECT_TRUE(pixelNear(f, 260, 150, kBlue)) << "ink beside the hole stays";
    EXPECT_TRUE(pixelNear(f, 330, 150, kBlue)) << "ink over the background";
    EXPECT_TRUE(pixelNear(f, 212, 170, kRed)) << "the picture under the eraser path is intact";
    EXPECT_TRUE(pixelNear(f, 4, 4, kTileB) && pixelNear(f, 20, 4, kTileA)) << "the tile background";
    EXPECT_EQ(view->objectName(), "GraphicsView");
}

// Every full render and export put the ink over pictures; so does a picture
// added after the ink.
TEST_F(CanvasView, PictureAddedAfterInkLooksLikeAFullRender)
{
    addInk(true);
    addPicture(true);
    const QImage incremental = view->frame();
    EXPECT_TRUE(pixelNear(incremental, 260, 150, kBlue)) << "the new picture does not cover the ink";
    view->refresh();
    const ImageDiff d = compareImages(incremental, view->frame(), 2);
    EXPECT_EQ(d.pixelsOver, 0) << "max delta " << d.maxDelta;
    const QImage exported = GraphicsView::renderPageBitmap(page, view->viewport());
    EXPECT_EQ(compareImages(incremental, exported, 2).pixelsOver, 0);
}

TEST_F(CanvasView, RenderCountsOfEachChange)
{
    GraphicsItem* picture = addPicture(true);
    addInk(true);
    view->frame();

    // A stroke add draws that stroke only.
    RenderCounts before = view->renderer().counts();
    view->addItemAndRender(makeStroke(page, line({-50, 50}, {50, 50}, 10), PEN_TAPERED, kBlue, 6), true);
    RenderCounts after = view->renderer().counts();
    EXPECT_EQ(after.staticFull, before.staticFull);
    EXPECT_EQ(after.strokesFull, before.strokesFull);
    EXPECT_EQ(after.allFull, before.allFull);
    EXPECT_EQ(after.strokesIncremental, before.strokesIncremental + 1);
    EXPECT_EQ(parent.received.size(), 0u) << "posted, not sent";
    QCoreApplication::sendPostedEvents(&parent);
    EXPECT_EQ(parent.received.back(), UM_REFRESH_TOOLBAR);

    // Deleting the top item: its area redrawn and one more snapshot; an id
    // that is not on the page: nothing.
    const int snapshots = page.historyCount();
    before = view->renderer().counts();
    postWindowMessage(view.get(), UM_DELETE_ITEM, page.items().back()->id());
    QCoreApplication::sendPostedEvents(view.get());
    EXPECT_EQ(view->renderer().counts().allFull, before.allFull);
    EXPECT_EQ(view->renderer().counts().areaRenders, before.areaRenders + 1);
    EXPECT_EQ(page.historyCount(), snapshots + 1);
    before = view->renderer().counts();
    postWindowMessage(view.get(), UM_DELETE_ITEM, 999999);
    QCoreApplication::sendPostedEvents(view.get());
    EXPECT_EQ(view->renderer().counts(), before);
    EXPECT_EQ(page.historyCount(), snapshots + 1);

    // A selection change rebuilds the static layer only.
    before = view->renderer().counts();
    page.selectOnly(picture);
    view->refreshComposite();
    after = view->renderer().counts();
    EXPECT_EQ(after.staticFull, before.staticFull + 1);
    EXPECT_EQ(after.strokesFull, before.strokesFull);

    // Moving the selected picture costs no layer work; the frame shows it
    // at its new place (over the ink, as selected items are).
    before = view->renderer().counts();
    RectF r = picture->rect();
    r.x -= 60;
    picture->setRect(r);
    const QImage f = view->frame();
    EXPECT_EQ(view->renderer().counts(), before);
    EXPECT_TRUE(pixelNear(f, 60, 150, kRed));
    EXPECT_TRUE(pixelNear(f, 230, 150, kRed)) << "selected items are drawn over the ink";
}

// Undo, redo, a delete and a deselecting tool change redraw the layers only
// where the change reaches, and the picture is the one a full render makes:
// pictures, ink, eraser holes and a shape over and under each other, at a
// zoomed viewport.
TEST_F(CanvasView, HistoryStepsRedrawOnlyWhereTheyReachAndLookLikeAFullRender)
{
    view->setViewport(-150, -110, 300, 225);
    view->refresh();
    addPicture(true);
    addInk(true);
    // Short strokes all over, so that undo and redo go below the layers
    // kept of the page's first items, and back.
    for (int k = 0; k < 24; ++k) {
        const PointF at{float(k % 6) * 45 - 120, float(k / 6) * 45 - 80};
        view->addItemAndRender(makeStroke(page, line(at, at + PointF{20, 12}, 4), PEN_TAPERED, kGreen, 5), true);
    }
    const ShapeItem::DragShape drag = ShapeItem::fromDrag(SHAPE_ARROW, {-120, 60}, {-20, 90});
    auto arrow = std::make_unique<ShapeItem>(drag.rect, &page);
    arrow->setStyle({SHAPE_ARROW, kRed, 6});
    arrow->setPointsFromPage(drag.points);
    GraphicsItem* shape = view->addItemAndRender(std::move(arrow), true);
    view->addItemAndRender(makeStroke(page, line({-60, -60}, {-10, -20}, 5), PEN_TAPERED, kGreen, 12), true);
    view->addItemAndRender(makeStroke(page, line({40, -30}, {40, 30}, 5), PEN_ERASER, 0, 30), true);
    view->addItemAndRender(makeStroke(page, line({-30, 40}, {30, 40}, 5), PEN_TAPERED, kBlue, 8), true);

    const auto matchesExport = [&](const char* step) {
        const ImageDiff d = compareImages(view->frame(), GraphicsView::renderPageBitmap(page, view->viewport()), 2);
        EXPECT_EQ(d.pixelsOver, 0) << step << ": max delta " << d.maxDelta;
    };
    matchesExport("the adds");
    const auto stepped = [&](void (GraphicsPage::*step)()) {
        const std::vector<GraphicsItem*> before = page.items();
        (page.*step)();
        view->renderChange(before);
    };
    const RenderCounts start = view->renderer().counts();
    const std::string steps = "uuurudrr" + std::string(30, 'u') + std::string(30, 'r');
    for (const char step : steps) {
        stepped(step == 'u' ? &GraphicsPage::undo : &GraphicsPage::redo);
        matchesExport(step == 'u' ? "undo" : "redo");
    }
    postWindowMessage(view.get(), UM_DELETE_ITEM, page.items()[page.items().size() - 2]->id());
    QCoreApplication::sendPostedEvents(view.get());
    matchesExport("delete under a later stroke");
    page.selectOnly(shape);
    view->refreshComposite();
    view->setTool(view->tool() == TOOL_SHAPE ? TOOL_PEN : TOOL_SHAPE, true);
    matchesExport("deselecting tool change");
    const RenderCounts end = view->renderer().counts();
    EXPECT_EQ(end.allFull, start.allFull);
    EXPECT_EQ(end.areaRenders, start.areaRenders + int(steps.size()) + 2);
}

// A page shown again is made from the layers kept when it was left, as long
// as they still hold its items as they are; either way it looks like a full
// render.
TEST_F(CanvasView, PageShownAgainLooksLikeAFullRenderAndIsMadeFromItsKeptLayers)
{
    enum Away { Nothing, StrokeAdded, Undone, Cleared, Selected, Background, PagesBetween };
    const struct Case {
        const char* name;
        Away away;  // done to the page while another one shows
        bool fromKept;
    } cases[] = {
        {"left alone", Nothing, true},
        {"a stroke added", StrokeAdded, true},
        {"its last stroke undone", Undone, true},
        {"cleared", Cleared, false},
        {"an item selected", Selected, false},
        {"the background changed", Background, false},
        {"two other pages shown since", PagesBetween, false},
    };
    const auto fill = [&](GraphicsPage& p, float dx, int count) {
        for (int k = 0; k < count; ++k) {
            const PointF at{float(k % 6) * 45 - 120 + dx, float(k / 6) * 45 - 80};
            p.addItem(makeStroke(p, line(at, at + PointF{20, 12}, 4), k % 7 == 3 ? PEN_ERASER : PEN_TAPERED,
                                 k % 2 ? kGreen : kBlue, 5 + float(k % 3) * 4));
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsPage first(&ctx), second(&ctx), third(&ctx), fourth(&ctx);
        first.addItem(solidPicture(first, folder, kRed, 200, 150, {-100, -75, 200, 150}));
        fill(first, 0, 30);
        fill(second, 10, 20);
        view->setPage(&first, true);
        view->setViewport(-150, -110, 300, 225);
        view->refresh();
        view->setPage(&second, true);
        const auto matches = [&](GraphicsPage& p, const char* step) {
            const ImageDiff d = compareImages(view->frame(), GraphicsView::renderPageBitmap(p, view->viewport()), 2);
            EXPECT_EQ(d.pixelsOver, 0) << step << ": max delta " << d.maxDelta;
        };
        matches(second, "the other page");
        switch (c.away) {
        case Nothing: break;
        case StrokeAdded: fill(first, 30, 1); break;
        case Undone: first.undo(); break;
        case Cleared: first.clearPage(); break;
        case Selected: first.selectOnly(first.items().front()); break;
        case Background: view->setBackground(0xFF203040, QImage()); break;
        case PagesBetween:
            view->setPage(&third, true);
            view->setPage(&fourth, true);
            break;
        }
        const RenderCounts before = view->renderer().counts();
        view->setPage(&first, true);
        EXPECT_EQ(view->viewport(), RectF(-150, -110, 300, 225));
        const QImage shown = view->frame();
        const RenderCounts after = view->renderer().counts();
        // A selected item shows in the overlay, which an export leaves out.
        view->refresh();
        const ImageDiff d = compareImages(shown, view->frame(), 2);
        EXPECT_EQ(d.pixelsOver, 0) << "shown again: max delta " << d.maxDelta;
        EXPECT_EQ(after.allFull - before.allFull, c.fromKept ? 0 : 1);
        EXPECT_EQ(after.baseRestores - before.baseRestores, c.fromKept ? 1 : 0);
        EXPECT_LE(view->renderer().keptPages(), 2u);
        view->setPage(&page, true);
        ctx.backgroundColour = makeContext(400, 300).backgroundColour;
        view->setBackground(ctx.backgroundColour, ctx.backgroundPictures[0]);
    }
}

// The layers kept of an ink-only page's first items hold no static layer
// (the background is drawn again instead); undo, redo and a page shown
// again still look like a full render, also once a picture has gone into
// the kept layers behind later strokes.
TEST_F(CanvasView, KeptLayersOfAnInkOnlyStartLookLikeAFullRender)
{
    const auto strokes = [&](int count, float dx) {
        for (int k = 0; k < count; ++k) {
            const PointF at{float(k % 6) * 45 - 120 + dx, float(k / 6) * 45 - 80};
            view->addItemAndRender(makeStroke(page, line(at, at + PointF{20, 12}, 4),
                                              k % 7 == 3 ? PEN_ERASER : PEN_TAPERED, kGreen, 5 + float(k % 3) * 4),
                                   true);
        }
    };
    GraphicsPage other(&ctx);
    other.addItem(makeStroke(other, line({-100, 0}, {100, 0}, 10), PEN_TAPERED, kBlue, 10));
    const auto matchesExport = [&](const char* step) {
        const ImageDiff d = compareImages(view->frame(), GraphicsView::renderPageBitmap(page, view->viewport()), 2);
        EXPECT_EQ(d.pixelsOver, 0) << step << ": max delta " << d.maxDelta;
    };
    const auto undoRedo = [&](const char* step) {
        for (void (GraphicsPage::*s)() : {&GraphicsPage::undo, &GraphicsPage::redo}) {
            const std::vector<GraphicsItem*> before = page.items();
            (page.*s)();
            view->renderChange(before);
            matchesExport(step);
        }
    };
    const auto shownAgain = [&](const char* step) {
        view->setPage(&other, true);
        view->setPage(&page, true);
        matchesExport(step);
    };
    view->refresh();
    strokes(30, 0);
    view->refresh();
    undoRedo("ink only: undo, redo");
    shownAgain("ink only: shown again");
    addPicture(true);
    strokes(20, 12);
    undoRedo("picture in the kept layers: undo, redo");
    shownAgain("picture in the kept layers: shown again");
    EXPECT_GT(view->renderer().counts().baseRestores, 0);
}

// The items of full renders are drawn on a pool thread; the pixels are
// those of the same drawing done on the calling thread, where the raster
// engine spreads the translucent fills over the pool.
TEST_F(CanvasView, RenderOnThePoolThreadGivesThePixelsOfTheCallingThread)
{
    addPicture(true);
    for (int k = 0; k < 40; ++k) {
        const PointF at{float(k % 8) * 36 - 150, float(k / 8) * 50 - 110};
        view->addItemAndRender(makeStroke(page, line(at, at + PointF{60, 40}, 3), PEN_TAPERED, k % 2 ? kGreen : kBlue,
                                          4 + float(k % 5) * 6),
                               true);
    }
    view->refresh();
    const QImage pooled = GraphicsView::renderPageBitmap(page, view->viewport());
    QImage here(ctx.boardSize(), QImage::Format_RGB32);
    QImage strokes(ctx.boardSize(), QImage::Format_ARGB32_Premultiplied);
    strokes.fill(Qt::transparent);
    {
        QPainter p(&here);
        p.setRenderHint(QPainter::Antialiasing);
        CanvasRenderer::fillBackground(p, ctx.boardSize(), ctx);
        page.drawItems(ctx.boardSize(), p, view->viewport(), false, false);
        QPainter s(&strokes);
        s.setRenderHint(QPainter::Antialiasing);
        page.drawItems(ctx.boardSize(), s, view->viewport(), false, true);
        s.end();
        p.drawImage(0, 0, strokes);
    }
    EXPECT_EQ(pooled, here);
    const ImageDiff d = compareImages(view->frame(), here.convertToFormat(QImage::Format_ARGB32_Premultiplied), 0);
    EXPECT_EQ(d.pixelsOver, 0) << "max delta " << d.maxDelta;
}

TEST_F(CanvasView, FirstPaintSetsViewportAndPageSwitchResetsZoom)
{
    BoardContext big = makeContext(0, 0);
    GraphicsPage first(&big), second(&big);
    TestView v(big);
    v.resize(1919, 1079);
    v.setPage(&first, false);
    EXPECT_FALSE(big.canvasReady);
    v.frame();
    EXPECT_TRUE(big.canvasReady);
    EXPECT_EQ(big.boardSize(), QSize(1919, 1079));
    EXPECT_EQ(v.viewport(), RectF(-959, -539, 1919, 1079));
    EXPECT_EQ(first.viewport(), RectF(-959, -539, 1919, 1079));

    v.setViewport(-100, -50, 959.5f, 539.5f);  // zoom 2
    v.setPage(&second, false);
    v.frame();
    EXPECT_EQ(v.viewport(), RectF(-959, -539, 1919, 1079));
    EXPECT_EQ(second.viewport(), RectF(-959, -539, 1919, 1079));
    v.setPage(&first, true);
    EXPECT_EQ(v.viewport(), RectF(-100, -50, 959.5f, 539.5f));
}

TEST_F(CanvasView, FlyInFramesMoveThePictureAndAreDroppedOnceItLeftThePage)
{
    struct Case {
        const char* name;
        int leave;  // 0 stay, 1 switch page, 2 remove the picture
    } cases[] = {{"stays", 0}, {"page switched", 1}, {"removed", 2}};
    for (const Case& c : cases) {
        GraphicsPage own(&ctx), other(&ctx);
        view->setPage(&own, false);
        view->frame();
        const FlyIn f = own.flyInImage(solidPicture(own, folder, kRed, 160, 90, {0, 0, 160, 90}), view->viewport());
        auto* picture = own.ownedItem(f.id);
        const RectF start = picture->rect();
        const auto timers = view->findChildren<QTimer*>().size();
        view->animateRect(f.id, f.from, f.to);
        if (c.leave == 1)
            view->setPage(&other, false);
        if (c.leave == 2)
            own.removeItem(f.id);
        // The animation's timer goes once its last frame is posted.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->findChildren<QTimer*>().size() == timers; }, 20000))
            << c.name;
        QCoreApplication::sendPostedEvents();
        if (c.leave == 0) {
            const RectF end = picture->rect();
            EXPECT_NEAR(end.centre().x, f.to.centre().x, 0.01) << c.name;
            EXPECT_NEAR(end.centre().y, f.to.centre().y, 0.01) << c.name;
        } else {
            EXPECT_EQ(picture->rect(), start) << c.name;
        }
        view->setPage(&page, false);
    }
}

TEST_F(CanvasView, PageBitmapLeavesOutSelectedAndNoHistoryItems)
{
    GraphicsItem* picture = addPicture(true);
    auto blinking = makeStroke(page, line({-150, 100}, {150, 100}, 10), PEN_BLINKING, kGreen, 12);
    blinking->addFlags(ItemFlag::NO_HISTORY);
    view->addItemAndRender(std::move(blinking), false);

    QImage bitmap = GraphicsView::renderPageBitmap(page, view->viewport());
    EXPECT_EQ(bitmap.size(), QSize(400, 300));
    EXPECT_EQ(bitmap.format(), QImage::Format_RGB32);
    EXPECT_TRUE(pixelNear(bitmap, 200, 150, kRed));
    EXPECT_FALSE(pixelNear(bitmap, 200, 250, kGreen, 40)) << "ItemFlag::NO_HISTORY items are not exported";

    page.selectOnly(picture);
    bitmap = GraphicsView::renderPageBitmap(page, view->viewport());
    EXPECT_TRUE(pixelNear(bitmap, 208, 150, kTileA) || pixelNear(bitmap, 208, 150, kTileB))
        << "the page of a selected picture shows the background only";
    EXPECT_EQ(GraphicsView::pageThumbnail(page, view->viewport()).size(), QSize(228, 128));
}

TEST_F(CanvasView, BackgroundImageReplacesThePageOnlyWhenItLoads)
{
    addPicture(true);
    addInk(true);
    EXPECT_FALSE(view->setBackgroundImage(folder / "missing.png"));
    EXPECT_EQ(page.items().size(), 4u) << "a picture that does not load changes nothing";

    QImage bk(64, 48, QImage::Format_RGB32);
    bk.fill(kGreen);
    ASSERT_TRUE(view->setBackgroundImage(bk));
    EXPECT_TRUE(std::filesystem::exists(getTempFolder() / "bk.png"));
    ASSERT_EQ(page.items().size(), 1u);
    EXPECT_EQ(page.ownedCount(), 1u);
    const GraphicsItem* b = page.items()[0];
    EXPECT_TRUE(b->hasFlag(ItemFlag::LOCKED) && b->hasFlag(ItemFlag::KEEP_ON_CLEAR));
    EXPECT_EQ(b->rect(), view->viewport());
    EXPECT_TRUE(pixelNear(view->frame(), 5, 5, kGreen));
}

// Board 400 x 300: the picture area runs from y 32 to 220 (page y -118 to 70).
TEST_F(CanvasView, FitToBoardPlacesPicturesWholeInThePictureArea)
{
    struct Case {
        int width, height;
        RectF placed;
    } cases[] = {
        {100, 50, {-50, -49, 100, 50}},     // pixel size, centred in the area, not on the board
        {400, 188, {-200, -118, 400, 188}}, // the area's own size: the whole area
        {101, 51, {-51, -50, 101, 51}},     // odd margins: whole pixels
        {800, 200, {-200, -74, 400, 100}},  // wider than the board: fitted
        {125, 250, {-47, -118, 94, 188}},   // lower than the board, taller than the area: fitted
    };
    for (const Case& c : cases) {
        auto picture = solidPicture(page, folder, kRed, c.width, c.height, {0, 0, 10, 10});
        view->fitToBoard(*picture);
        EXPECT_EQ(picture->rect(), c.placed) << c.width << " x " << c.height;
    }
}

// The frames of the eraser tool, the pan and the pinch, composed by the
// renderer from the same layers.
class CanvasFrames : public ::testing::Test {
protected:
    CanvasFrames()
    {
        ensureWidgetApp();
        ctx.backgroundColour = 0xFF202020;
        renderer.resize(QSize(400, 300));
        renderer.setViewport({-200, -150, 400, 300});
    }
    QImage paint(const FrameState& f)
    {
        QImage out(400, 300, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::magenta);
        QPainter p(&out);
        renderer.paintFrame(p, out.rect(), f);
        return out;
    }
    BoardContext ctx = makeContext(400, 300);
    CanvasRenderer renderer{ctx};
    ScratchFolder folder;
};

TEST_F(CanvasFrames, EraserFrameShowsTheCurrentPagesInkWithoutDiscOrOverlay)
{
    GraphicsPage first(&ctx), second(&ctx);
    first.addItem(makeStroke(first, line({-150, 0}, {150, 0}, 10), PEN_TAPERED, kBlue, 30));
    second.addItem(makeStroke(second, line({0, -120}, {0, 120}, 10), PEN_TAPERED, kGreen, 30));
    auto* selected = first.addItem(solidPicture(first, folder, kRed, 40, 40, {-150, -120, 40, 40}));
    selected->setSelected(true);
    renderer.setPage(&first);
    renderer.renderAll(true);

    std::vector<PointF> path;
    FrameState eraser;
    eraser.mode = FrameMode::Eraser;
    eraser.eraserPoints = &path;
    eraser.eraserWidth = 144;
    QImage f = paint(eraser);
    EXPECT_EQ(compareImages(f, renderer.composite(), 0).pixelsOver, 0) << "static plus strokes, no disc";
    EXPECT_FALSE(pixelNear(f, 70, 50, kRed, 30)) << "no overlay pass";

    renderer.setPage(&second);
    renderer.renderAll(true);
    f = paint(eraser);
    EXPECT_TRUE(pixelNear(f, 200, 60, kGreen, 40)) << "the new page's ink";
    EXPECT_FALSE(pixelNear(f, 100, 150, kBlue, 40)) << "not the old page's";

    path = {{0, -40}, {0, -20}};
    f = paint(eraser);
    EXPECT_TRUE(pixelNear(f, 200, 130, 0xFFFFFFFF)) << "the disc at the last point";
    EXPECT_TRUE(pixelNear(f, 200 + 70, 130, 0xFFFFFFFF)) << "diameter 144";
    EXPECT_TRUE(pixelNear(f, 200, 250, kGreen, 40)) << "ink outside the path stays";
}

TEST_F(CanvasFrames, PinchPreviewStartsWhereTheViewIsAtAnyZoom)
{
    GraphicsPage page(&ctx);
    page.addItem(solidPicture(page, folder, kRed, 60, 60, {40, 20, 60, 60}));
    page.addItem(makeStroke(page, line({-190, -60}, {190, 80}, 10), PEN_HIGHLIGHTER, kBlue, 10));
    renderer.setPage(&page);
    const RectF zoomed(-20, -40, 200, 150);  // zoom 2, off centre
    renderer.setViewport(zoomed);
    renderer.renderAll(true);
    const QImage view = paint(FrameState{});

    FrameState pinch;
    pinch.mode = FrameMode::Zoom;
    pinch.gestureViewport = zoomed;
    pinch.pinchCentre = {150, 30};
    pinch.zoom = 2;
    renderer.makeZoomSnapshot();
    const ImageDiff d = compareImages(paint(pinch), view, 40);
    EXPECT_LT(d.pixelsOver, 400 * 300 / 100) << "max delta " << d.maxDelta;
    EXPECT_TRUE(pixelNear(paint(pinch), 2 * (70 + 20), 2 * (50 + 40), kRed));

    // All the way out: the page (-190, -110, 400, 300) keeps the pinch
    // centre's place; what the snapshot does not cover shows the colour.
    pinch.zoom = 1;
    const QImage out = paint(pinch);
    EXPECT_TRUE(pixelNear(out, 70 + 190, 50 + 110, kRed, 30));
    EXPECT_TRUE(pixelNear(out, 30, 280, ctx.backgroundColour));
}

TEST_F(CanvasFrames, PanFrameShiftsTheComposite)
{
    GraphicsPage page(&ctx);
    page.addItem(solidPicture(page, folder, kRed, 40, 40, {-20, -20, 40, 40}));
    renderer.setPage(&page);
    renderer.renderAll(true);
    FrameState pan;
    pan.mode = FrameMode::Pan;
    pan.gestureViewport = renderer.viewport();
    renderer.setViewport({-230, -150, 400, 300});  // dragged 30 to the right
    const QImage f = paint(pan);
    EXPECT_TRUE(pixelNear(f, 230, 150, kRed));
    EXPECT_TRUE(pixelNear(f, 10, 150, ctx.backgroundColour)) << "uncovered board shows the colour";
}

}  // namespace
