/*
 * Checks a GraphicsPage as the owner of its items and of the undo history, then its selection,
 * layered drawing and picture layout. History is tested first by short scripts with known results,
 * then by a long random run against a model that copies full lists. Adding an item moves ownership
 * into the page, so the tests keep raw pointers and use them only while the page still owns the
 * item. The picture tests share a fixture that writes its PNG files on demand.
 */
#include "whiteboard/curve_item.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/image_item.h"
#include "wb_test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Runs a script of page operations: a add, n add ItemFlag::NO_HISTORY, k add
// ItemFlag::KEEP_ON_CLEAR, r remove the top listed item, c clear, u undo, R redo.
struct Script {
    const char* name;
    bool annotation;
    // One character per operation, run from left to right. An 'r' with nothing listed is skipped
    // and calls nothing.
    const char* ops;
    std::vector<int> items;  // creation order numbers of the listed items
    int index;
    int count;
    bool canUndo;
    bool canRedo;
};

// Returns the listed items as positions in made, which also keeps the addresses of removed ones.
// An item that is not in made would show up as made.size(), a number no script expects.
std::vector<int> run(GraphicsPage& page, const char* ops, std::vector<GraphicsItem*>& made)
{
    for (const char* o = ops; *o; ++o) {
        if (*o == 'a' || *o == 'n' || *o == 'k') {
            auto item = std::make_unique<BoxItem>(RectF(0, 0, 10, 10), &page);
            // Flags are set before addItem, so they are in force when the page decides whether to
            // take a snapshot.
            if (*o == 'n')
                item->addFlags(ItemFlag::NO_HISTORY);
            if (*o == 'k')
                item->addFlags(ItemFlag::KEEP_ON_CLEAR | ItemFlag::LOCKED);
            made.push_back(page.addItem(std::move(item)));
        } else if (*o == 'r' && !page.items().empty()) {
            // The last listed item is the top one.
            page.removeItem(page.items().back()->id());
        } else if (*o == 'c') {
            page.clearPage();
        } else if (*o == 'u') {
            page.undo();
        } else if (*o == 'R') {
            page.redo();
        }
    }
    std::vector<int> listed;
    for (GraphicsItem* i : page.items())
        listed.push_back(int(std::find(made.begin(), made.end(), i) - made.begin()));
    return listed;
}

TEST(PageHistory, Scripts)
{
    // A new page already holds one empty snapshot, so count starts at 1 and index at 0. In "aaua"
    // the two adds reach index 2, undo goes back to 1, and the third add replaces the undone
    // snapshot: items 0 and 2, index 2, count 3. In "anau" the unrecorded item 1 enters the
    // snapshot of item 2, and undo takes both away. In annotation mode undo stops at index 1, so
    // "kauuu" keeps item 0.
    const Script scripts[] = {
        {"new page", false, "", {}, 0, 1, false, false},
        {"add drops redo", false, "aaua", {0, 2}, 2, 3, true, false},
        {"undo twice, redo", false, "aauuR", {0}, 1, 3, true, true},
        {"redo at the end does nothing", false, "aRR", {0}, 1, 2, true, false},
        {"no-history add and removal", false, "nr", {}, 0, 1, false, false},
        {"no-history item joins the next snapshot", false, "anau", {0}, 1, 3, true, true},
        {"clear of an empty page", false, "c", {}, 0, 1, false, false},
        {"clear and undo", false, "aacu", {0, 1}, 2, 4, true, true},
        {"clear drops kept items outside annotation", false, "kac", {}, 3, 4, true, false},
        {"annotation keeps ItemFlag::KEEP_ON_CLEAR", true, "kaac", {0}, 4, 5, true, false},
        {"annotation undo floor", true, "kauuu", {0}, 1, 3, false, true},
        {"removal and undo", false, "aaaru", {0, 1, 2}, 3, 5, true, true},
        {"undo then clear then undo", false, "aaucu", {0}, 1, 3, true, true},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        BoardContext ctx = makeContext();
        // The mode is set before the page is built, so it holds for the page's whole life.
        ctx.annotationMode = s.annotation;
        GraphicsPage page(&ctx);
        std::vector<GraphicsItem*> made;
        EXPECT_EQ(run(page, s.ops, made), s.items);
        EXPECT_EQ(page.historyIndex(), s.index);
        EXPECT_EQ(page.historyCount(), s.count);
        EXPECT_EQ(page.canUndo(), s.canUndo);
        EXPECT_EQ(page.canRedo(), s.canRedo);
    }
}

// Snapshots share storage; every snapshot must still equal what a page that
// copies its whole list at each snapshot would hold.
TEST(PageHistory, SharedSnapshotsMatchFullCopies)
{
    BoardContext ctx = makeContext();
    GraphicsPage page(&ctx);
    // The model begins with the same single empty snapshot as a new page.
    std::vector<std::vector<GraphicsItem*>> model{{}};
    int index = 0;
    std::vector<GraphicsItem*> listed;
    auto snapshot = [&] {
        // Cutting the model to index + 1 entries drops the redo branch: at index 1 of 3 snapshots,
        // the third goes before the new one is appended.
        model.resize(size_t(index) + 1);
        model.push_back(listed);
        index = int(model.size()) - 1;
    };
    // A fixed seed makes a failure come back at the same step.
    std::mt19937 random(7);
    for (int step = 0; step < 3000; ++step) {
        // Half the draws add an item, so the list tends to grow. A 5 with nothing listed, or a 6
        // that doesn't clear, falls through to undo, and a draw that fits no branch changes
        // nothing.
        const int op = int(random() % 10);
        if (op < 5) {
            listed.push_back(page.addItem(std::make_unique<BoxItem>(RectF(), &page)));
            snapshot();
        } else if (op == 5 && !listed.empty()) {
            const size_t at = random() % listed.size();
            // The page removes first, because the id is read from listed before the entry is
            // erased.
            page.removeItem(listed[at]->id());
            listed.erase(listed.begin() + ptrdiff_t(at));
            snapshot();
        } else if (op == 6 && random() % 8 == 0 && !listed.empty()) {
            // Only a non-empty list is cleared, as the page takes no snapshot for clearing an
            // empty one and the model would run ahead. The extra one-in-eight draw keeps clears
            // rare, so long lists build up.
            page.clearPage();
            listed.clear();
            snapshot();
        } else if (op <= 8 && index > 0) {
            page.undo();
            listed = model[size_t(--index)];
        } else if (op == 9 && index + 1 < int(model.size())) {
            page.redo();
            listed = model[size_t(++index)];
        }
        ASSERT_EQ(page.items(), listed) << "step " << step;
        ASSERT_EQ(page.historyIndex(), index);
        ASSERT_EQ(page.historyCount(), int(model.size()));
    }
    // The steps compare only the current list; this pass also reads the snapshots left on the redo
    // side.
    for (size_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(page.historySnapshot(int(i)), model[i]) << "snapshot " << i;
}

TEST(PageHistory, GrowingPageKeepsHistorySmall)
{
    BoardContext ctx = makeContext();
    GraphicsPage page(&ctx);
    for (int i = 0; i < 10000; ++i)
        page.addItem(std::make_unique<BoxItem>(RectF(), &page));
    // One snapshot per add and the empty one at the start. The 2 MiB limit below leaves about 209
    // bytes for each, far less than a copied list.
    EXPECT_EQ(page.historyCount(), 10001);
    // Full copies would hold 10000 x 10001 / 2 pointers (400 MB).
    EXPECT_LT(page.historyMemoryBytes(), 2u << 20);
}

TEST(PageHistory, MovedItemKeepsItsPlaceAcrossUndo)
{
    BoardContext ctx = makeContext();
    GraphicsPage page(&ctx);
    auto* a = page.addItem(std::make_unique<BoxItem>(RectF(0, 0, 10, 10), &page));
    page.addItem(std::make_unique<BoxItem>(RectF(0, 0, 10, 10), &page));
    // Snapshots record which items are listed, not where they are, so a move is not undone. The
    // undo below only takes back the second add.
    a->setRect({50, 60, 10, 10});
    page.undo();
    ASSERT_EQ(page.items().size(), 1u);
    EXPECT_EQ(page.items()[0]->rect(), RectF(50, 60, 10, 10));
}

TEST(PageOwnership, RemovedItemsStayOwnedUntilClearAll)
{
    BoardContext ctx = makeContext();
    // The counter is static and other tests destroy boxes too, so it is reset first.
    BoxItem::destroyed = 0;
    {
        // The inner scope ends the page's life before the final count is read.
        GraphicsPage page(&ctx);
        auto* a = page.addItem(std::make_unique<BoxItem>(RectF(), &page));
        const int32_t id = a->id();
        page.removeItem(id);
        page.removeItem(id);      // no longer listed: nothing
        page.removeItem(-12345);  // unknown: nothing
        // The empty start, the add and the one effective removal; the two removals without a
        // listed item take no snapshot.
        EXPECT_EQ(page.historyCount(), 3);
        EXPECT_EQ(page.ownedItem(id), a);
        // Undo lists the removed item again, which is why removal alone must not delete it.
        page.undo();
        EXPECT_EQ(page.items().size(), 1u);
        // Unlike clearPage, this can't be undone: it destroys the item and takes the history back
        // to one snapshot.
        page.clearAll();
        EXPECT_EQ(BoxItem::destroyed, 1);
        EXPECT_EQ(page.ownedCount(), 0u);
        EXPECT_TRUE(page.items().empty());
        EXPECT_EQ(page.historyCount(), 1);
        page.addItem(std::make_unique<BoxItem>(RectF(), &page));
    }
    EXPECT_EQ(BoxItem::destroyed, 2);  // the page deletes the rest
}

TEST(PageSelection, SelectOnlyRotateAndLockedItems)
{
    BoardContext ctx = makeContext();
    GraphicsPage page(&ctx);
    auto* a = page.addItem(std::make_unique<BoxItem>(RectF(), &page));
    auto* b = page.addItem(std::make_unique<BoxItem>(RectF(), &page));
    b->addFlags(ItemFlag::LOCKED);
    EXPECT_FALSE(page.hasSelection());
    // A locked item can't be selected, so the rotation that follows finds nothing to turn.
    page.selectOnly(b);
    EXPECT_FALSE(page.hasSelection());
    page.rotateSelected(15);
    EXPECT_EQ(b->angle(), 0);
    page.selectOnly(a);
    EXPECT_TRUE(page.hasSelection());
    page.rotateSelected(15);
    // Turns add up: 15 - 5 = 10.
    page.rotateSelected(-5);
    EXPECT_FLOAT_EQ(a->angle(), 10);
    page.deselectAll();
    EXPECT_FALSE(page.hasSelection());
}

TEST(PageBlinking, BlinkingStrokeTakesNoSnapshots)
{
    BoardContext ctx = makeContext();
    GraphicsPage page(&ctx);
    page.addItem(std::make_unique<BoxItem>(RectF(), &page));
    auto stroke = std::make_unique<CurveItem>(RectF(), &page);
    stroke->setPen(PEN_BLINKING, 0xFF112233, 6, nullptr);
    stroke->addFlags(ItemFlag::NO_HISTORY);
    // The raw pointer is taken before the move, which leaves stroke empty.
    CurveItem* blink = stroke.get();
    page.addItem(std::move(stroke));
    EXPECT_EQ(page.historyCount(), 2);
    EXPECT_EQ(page.findBlinkingStroke(), blink);
    page.setBlinkAlpha(0x40);
    // Only the top byte changes: 0xFF112233 with alpha 0x40 becomes 0x40112233.
    EXPECT_EQ(blink->colour(), 0x40112233u);
    page.removeBlinkingStroke();
    EXPECT_EQ(page.findBlinkingStroke(), nullptr);
    // The stroke is hidden and no longer listed, but reading it here needs the page to still own
    // it.
    EXPECT_FALSE(blink->isVisible());
    EXPECT_EQ(page.items().size(), 1u);
    EXPECT_EQ(page.historyCount(), 2);
}

// Pictures and shapes are drawn into the static layer, strokes in order into
// a transparent stroke layer blended over it: an eraser stroke clears only the
// strokes drawn before it.
TEST(PageDrawing, EraserClearsEarlierStrokesOnly)
{
    BoardContext ctx = makeContext(200, 200);
    GraphicsPage page(&ctx);
    // The viewport is centred and as large as the image, so page point (-50, 0) is pixel (50,
    // 100).
    const RectF vp(-100, -100, 200, 200);
    page.addItem(std::make_unique<BoxItem>(RectF(-80, -80, 160, 160), &page, 0xFF0000FF));
    auto stroke = [&](int kind, uint32_t colour, CurveItem::Points pts) {
        auto s = std::make_unique<CurveItem>(RectF(0, 0, 0, 0), &page);
        s->setPen(kind, colour, 12, nullptr);
        s->setPointsFromPage(pts);
        page.addItem(std::move(s));
    };
    stroke(PEN_BLINKING, 0xFFFF0000, {{-60, 0}, {0, 0}, {60, 0}});     // horizontal, red
    stroke(PEN_ERASER, 0, {{-20, -60}, {-20, 0}, {-20, 60}});          // erases across it
    stroke(PEN_BLINKING, 0xFF00FF00, {{20, -60}, {20, 0}, {20, 60}});  // later, green

    QImage composite(200, 200, QImage::Format_ARGB32_Premultiplied), strokes(200, 200, QImage::Format_ARGB32_Premultiplied);
    composite.fill(0xFF000000);
    // The layer starts fully transparent and has its own painter. An eraser stroke drawn straight
    // onto the composite would cut into the blue box as well.
    strokes.fill(Qt::transparent);
    QPainter s(&composite);
    page.drawItems({200, 200}, s, vp, false, false);
    QPainter k(&strokes);
    k.setRenderHint(QPainter::Antialiasing);
    page.drawStrokes({200, 200}, k, vp);
    // The stroke layer is finished before it serves as the source of drawImage.
    k.end();
    s.drawImage(0, 0, strokes);
    s.end();
    EXPECT_TRUE(pixelNear(composite, 100 - 50, 100, 0xFFFF0000, 2));  // stroke kept left of the eraser
    EXPECT_TRUE(pixelNear(composite, 100 - 20, 100, 0xFF0000FF, 2));  // erased: the box shows
    // No stroke passes here, only the eraser; the box must show through unchanged.
    EXPECT_TRUE(pixelNear(composite, 100 - 20, 100 + 40, 0xFF0000FF, 2));
    EXPECT_TRUE(pixelNear(composite, 100 + 20, 100, 0xFF00FF00, 2));  // the later stroke stays
}

// Picture files made for the test.
struct PictureFixture : ::testing::Test {
    ScratchFolder folder;
    BoardContext ctx = makeContext(1920, 1080);
    GraphicsPage page{&ctx};
    // The viewport and the board have the same size, so one board pixel is one page unit and only
    // the origin differs, by (960, 540).
    RectF viewport{-960, -540, 1920, 1080};

    std::unique_ptr<ImageItem> picture(int w, int h)
    {
        const auto path = folder / ("p" + std::to_string(w) + "x" + std::to_string(h) + ".png");
        // Pictures of the same size share one file, written at the first request.
        if (!std::filesystem::exists(path)) {
            QImage img(w, h, QImage::Format_RGB32);
            img.fill(0xFF336699);
            img.save(QString::fromStdString(path.string()));
        }
        auto item = std::make_unique<ImageItem>(RectF(0, 0, 10, 10), &page);
        // An ASSERT would return without a value, which a function with a result can't do, so a
        // failed load is only recorded here.
        EXPECT_TRUE(item->load(path));
        return item;
    }
};

TEST_F(PictureFixture, FivePicturesAreLaidOutInThreeColumnsAndTwoRows)
{
    for (int i = 0; i < 5; ++i)
        page.layoutImages(picture(400, 300), viewport);
    const auto pictures = page.collectImages();
    ASSERT_EQ(pictures.size(), 5u);
    // Cells of 597 x 460 board pixels; a 400 x 300 picture fits as 597 x 447.75.
    const float cellX[] = {32, 661, 1290}, cellY[] = {32, 524};
    for (int i = 0; i < 5; ++i) {
        const RectF r = pictures[size_t(i)]->rect();
        EXPECT_NEAR(r.width, 597, 1e-2);
        EXPECT_NEAR(r.height, 447.75, 1e-2);
        EXPECT_NEAR(r.x, cellX[i % 3] - 960, 1e-2);
        EXPECT_NEAR(r.y, cellY[i / 3] + (460 - 447.75f) / 2 - 540, 1e-2);
    }
    EXPECT_TRUE(pictures.back()->isSelected());
    EXPECT_FALSE(pictures.front()->isSelected());
    // One snapshot per added picture plus the empty start; moving the earlier pictures into new
    // cells takes none.
    EXPECT_EQ(page.historyCount(), 6);
}

TEST_F(PictureFixture, ManyPicturesStillGetUsableCells)
{
    // The page was built with the larger board, so layout has to read the size from ctx at each
    // call.
    ctx.boardWidth = 640;
    ctx.boardHeight = 480;
    // Gaps fixed at 32 px could not work here: 20 columns would need 21 x 32 = 672 px for gaps
    // alone, more than the board's 640.
    for (int i = 0; i < 200; ++i)
        page.layoutImages(picture(40, 30), {-320, -240, 640, 480});
    for (ImageItem* p : page.collectImages())
        EXPECT_GE(std::min(p->rect().width, p->rect().height), 24);
}

TEST_F(PictureFixture, ZoomSelectedPicture)
{
    // Without a selected picture the result is -1 instead of an id.
    EXPECT_EQ(page.zoomSelectedImage(true), -1);
    ImageItem* p = page.layoutImages(picture(1000, 750), viewport);
    const float w = p->rect().width;
    EXPECT_EQ(page.zoomSelectedImage(true), p->id());
    EXPECT_NEAR(p->rect().width, w * 1.1f, 1e-2);
    p->addFlags(ItemFlag::LOCKED);
    // The picture is still on the page, but a locked one is not zoomed and counts as no match.
    EXPECT_EQ(page.zoomSelectedImage(false), -1);
}

TEST_F(PictureFixture, FlyInFramesAndStaleSteps)
{
    ctx.boardWidth = 1000;
    ctx.boardHeight = 800;
    const RectF vp(-500, -400, 1000, 800);
    auto item = picture(400, 300);
    ImageItem* p = item.get();
    const FlyIn f = page.flyInImage(std::move(item), vp);
    EXPECT_EQ(f.id, p->id());
    // The target leaves 32 px at the left, right and top: 1000 - 64 = 936. The start lies one
    // height of 672 lower, at board y 704, so most of it is below the board's edge.
    EXPECT_EQ(f.to, RectF(32 - 500, 32 - 400, 936, 672));
    EXPECT_EQ(f.from, RectF(32 - 500, 704 - 400, 936, 672));
    EXPECT_TRUE(p->isSelected());
    EXPECT_NEAR(p->rect().y, f.from.y, 1e-3);  // 896 x 672: fills the height
    EXPECT_EQ(GraphicsPage::flyInFrame(f, 0), f.from);
    EXPECT_EQ(GraphicsPage::flyInFrame(f, 15), f.to);
    // Frames run from 0 to 15 at even speed. Frame 5 is a third of the way: from y 304 to -368
    // that is 304 - 224 = 80.
    const RectF mid = GraphicsPage::flyInFrame(f, 5);
    EXPECT_NEAR(mid.y, f.from.y + (f.to.y - f.from.y) / 3, 1e-3);
    EXPECT_TRUE(page.flyInStep(f.id, mid));
    EXPECT_NEAR(p->rect().y, mid.y, 1e-3);

    // After the page is cleared a new picture may take the old one's memory;
    // a late step of the old animation must not move it.
    page.clearAll();
    ImageItem* q = page.layoutImages(picture(400, 300), vp);
    const RectF before = q->rect();
    // The step names its picture by id, and ids are not reused, so it finds nothing and returns
    // false.
    EXPECT_FALSE(page.flyInStep(f.id, f.to));
    EXPECT_EQ(q->rect(), before);
}

}  // namespace
