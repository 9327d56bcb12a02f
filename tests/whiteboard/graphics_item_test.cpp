/*
 * Drives a BoxItem through hit tests, presses, drags and releases, then checks its rectangle,
 * angle, selection or posted message, and finally its drawn pixels. Pointer calls take the same
 * point twice, in item and in page coordinates, and the fixture's helpers derive the first from
 * the second. A press comes before each drag or release, because the place pressed decides what
 * the later call does. Page coordinates have their origin at the board's centre in the drawing
 * tests, with y growing downwards.
 */
#include "whiteboard/graphics_page.h"
#include "wb_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A 100 x 50 item centred on the page origin: frame (-74, -49, 148, 98).
struct ItemFixture : ::testing::Test {
    // Declaration order matters: the page keeps the address of ctx and the item belongs to the
    // page, so ctx has to be built first and destroyed last.
    BoardContext ctx = makeContext();
    GraphicsPage page{&ctx};
    BoxItem* item = static_cast<BoxItem*>(page.addItem(std::make_unique<BoxItem>(RectF(-50, -25, 100, 50), &page)));

    void press(PointF p) { item->pointerDown(item->pageToLocal(p), p); }
    // The default of 1 stands for the held primary button; passing 0 makes the same call a plain
    // pointer move.
    void drag(PointF p, uint32_t buttons = 1) { item->dragTo(item->pageToLocal(p), p, buttons); }
    int32_t hit(PointF p) const { return item->hitTest(item->pageToLocal(p), p); }
};

void expectRect(RectF r, RectF want, float tolerance = 1e-3f)
{
    EXPECT_NEAR(r.x, want.x, tolerance);
    EXPECT_NEAR(r.y, want.y, tolerance);
    EXPECT_NEAR(r.width, want.width, tolerance);
    EXPECT_NEAR(r.height, want.height, tolerance);
}

TEST_F(ItemFixture, FrameAndHitCodesOfAnUnrotatedItem)
{
    expectRect(item->frameRect(), {-74, -49, 148, 98});
    item->setSelected(true);
    // Codes 1 to 9 lie like a numeric keypad: 1 bottom left, 5 the body, 9 top right. Code 10 is
    // the delete button below the frame, 11 the frame between the handles, and 0 a miss. The
    // frame's right edge is exclusive: x = 74 already misses.
    const struct {
        PointF at;
        int32_t code;
    } cases[] = {
        {{0, 0}, 5},    {{-49, 24}, 5}, {{-70, 40}, 1}, {{0, 40}, 2},   {{60, 40}, 3},  {{-70, 0}, 4},
        {{60, 0}, 6},   {{-70, -40}, 7}, {{0, -40}, 8}, {{60, -40}, 9}, {{-30, 35}, 11}, {{-73, -20}, 11},
        {{0, 100}, 0},  {{74, 0}, 0},   {{30, 55}, 10}, {{49, 72}, 10}, {{25, 55}, 0},  {{30, 74}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hit(c.at), c.code) << c.at.x << "," << c.at.y;
}

TEST_F(ItemFixture, DeleteButtonOnlyWhileSelectedAndUnlockedAndNothingWhenInvisible)
{
    EXPECT_EQ(hit({30, 55}), 0);  // not selected
    item->setSelected(true);
    EXPECT_EQ(hit({30, 55}), 10);
    item->addFlags(ItemFlag::LOCKED);
    EXPECT_EQ(hit({30, 55}), 0);
    // Clearing the flags unlocks the item again, so the zeros that follow come from invisibility
    // alone.
    item->setFlags(0);
    item->setVisible(false);
    EXPECT_EQ(hit({0, 0}), 0);
    EXPECT_EQ(hit({60, -40}), 0);
}

TEST_F(ItemFixture, HitCodesOfARotatedItem)
{
    // The half width is 50 cos 30 + 25 sin 30 = 55.80 and the half height 50 sin 30 + 25 cos 30 =
    // 46.65. The frame stays upright and adds 24 on each side, giving 79.80 and 70.65.
    item->setAngle(30);
    // Half extents of the turned 100 x 50 box: 55.80 and 46.65.
    expectRect(item->frameRect(), {-79.80f, -70.65f, 159.60f, 141.30f}, 1e-2f);
    EXPECT_EQ(hit({0, 0}), 5);
    EXPECT_EQ(hit(item->localToPage({49, 24})), 5);   // a corner of the turned box
    EXPECT_EQ(hit({70, -60}), 9);
    EXPECT_EQ(hit({-70, 60}), 1);
    // Turned back by 30 degrees the point is about (23.3, -59.6), far beyond the box's half height
    // of 25.
    EXPECT_EQ(hit({50, -40}), 11);  // in the frame, outside the turned box
}

TEST_F(ItemFixture, DragByHitCode)
{
    // Resizing keeps the centre, so a side changes by twice the pointer's way: 10 px on the right
    // edge turns 100 into 120. For corner 7 the raw size would be 20 x -30; the height is held at
    // 32 and the 2:1 aspect then makes the width 64.
    const struct {
        PointF down;
        PointF by;
        RectF want;
    } cases[] = {
        {{60, 0}, {10, 0}, {-60, -25, 120, 50}},       // right edge
        {{-70, 0}, {-10, 3}, {-60, -25, 120, 50}},     // left edge, height kept
        {{0, 40}, {4, 5}, {-50, -30, 100, 60}},        // bottom edge, width kept
        {{0, -40}, {0, -5}, {-50, -30, 100, 60}},      // top edge
        {{60, 40}, {10, 0}, {-60, -30, 120, 60}},      // corner 3: aspect kept
        {{-70, 40}, {10, -5}, {-40, -20, 80, 40}},     // corner 1 inward
        {{-70, -40}, {40, 40}, {-32, -16, 64, 32}},    // corner 7 far inward: 32 wins, aspect kept
        {{60, 0}, {-100, 0}, {-16, -25, 32, 50}},      // edge far inward: 32
        {{0, -40}, {0, 80}, {-50, -16, 100, 32}},
        {{0, 0}, {7, -3}, {-43, -28, 100, 50}},        // body moves
        {{-30, 35}, {1, 1}, {-49, -24, 100, 50}},      // frame moves
    };
    for (const auto& c : cases) {
        // Each row starts from the same rectangle, since the drag before it changed the item.
        item->setRect({-50, -25, 100, 50});
        item->setAngle(0);
        press(c.down);
        ASSERT_TRUE(item->isSelected());
        drag(c.down + c.by);
        SCOPED_TRACE(testing::Message() << "down " << c.down.x << "," << c.down.y);
        expectRect(item->rect(), c.want);
    }
}

TEST_F(ItemFixture, DragNeedsThePrimaryButtonAndAnUnlockedItem)
{
    press({0, 0});
    drag({30, 30}, 0);
    expectRect(item->rect(), {-50, -25, 100, 50});
    item->addFlags(ItemFlag::LOCKED);
    press({0, 0});
    // The first press had selected the item, so a locked item must also lose an existing selection
    // by this point.
    EXPECT_FALSE(item->isSelected());
    drag({30, 30});
    expectRect(item->rect(), {-50, -25, 100, 50});
}

// The rotate handle follows the pointer for any starting angle, and a drag
// along the handle's own direction gives a finite angle.
TEST_F(ItemFixture, RotateHandleFollowsThePointer)
{
    // The expected angle is the plain sum, not wrapped to a half turn: 45 + 170 has to read 215.
    const struct {
        float startAngle;
        float turn;
    } cases[] = {{0, 90}, {0, -45}, {90, 90}, {180, 30}, {-120, 60}, {45, 170}};
    for (const auto& c : cases) {
        item->setRect({-50, -25, 100, 50});
        item->setAngle(c.startAngle);
        const RectF f = item->frameRect();
        const PointF handle(f.right() - 12, f.y + 12);
        press(handle);
        ASSERT_EQ(item->hitTest(item->pageToLocal(handle), handle), 9);
        const float a = c.turn * kItemPi / 180;
        // The item's centre is the page origin, so turning the handle's position about (0, 0)
        // keeps its distance from the centre and moves the pointer by exactly c.turn.
        drag({handle.x * std::cos(a) - handle.y * std::sin(a), handle.x * std::sin(a) + handle.y * std::cos(a)});
        EXPECT_NEAR(item->angle(), c.startAngle + c.turn, 1e-2) << "from " << c.startAngle;
    }
    item->setAngle(0);
    press({60, -40});
    // The pointer goes to twice the distance in the same direction, a turn of zero. Rounding could
    // push a cosine just past 1 here, and its arc cosine would be NaN.
    drag({120, -80});
    EXPECT_FALSE(std::isnan(item->angle()));
    EXPECT_NEAR(item->angle(), 0, 1e-3);
}

TEST_F(ItemFixture, PointerUpAsksForDeletionOnlyAfterAPressOnTheButton)
{
    ensureApp();
    MessageRecorder board;
    // The window is set after the item was built, so the item has to look it up when the pointer
    // acts.
    ctx.boardWindow = &board;
    item->setSelected(true);
    press({30, 55});
    item->pointerUp(item->pageToLocal({0, 0}), {0, 0});  // released elsewhere
    board.flush();
    ASSERT_EQ(board.received.size(), 1u);
    EXPECT_EQ(board.received[0].message, UM_DELETE_ITEM);
    EXPECT_EQ(board.received[0].wParam, item->id());

    // The reverse case: pressed on the body and released over the button, which must leave the
    // count at 1.
    press({0, 0});
    item->pointerUp(item->pageToLocal({30, 55}), {30, 55});
    board.flush();
    EXPECT_EQ(board.received.size(), 1u);
}

TEST_F(ItemFixture, SetSizeKeepsTheCentreAndIgnoresNonPositiveSides)
{
    // Each side is judged by itself: 0 leaves the height at 50 while the width becomes 200, and
    // the next call changes only the height.
    item->setSize(200, 0);
    expectRect(item->rect(), {-100, -25, 200, 50});
    item->setSize(-1, 10);
    expectRect(item->rect(), {-100, -5, 200, 10});
}

TEST(ItemIds, IncreaseAndAreNeverReused)
{
    BoardContext ctx = makeContext();
    GraphicsPage page(&ctx);
    auto a = std::make_unique<BoxItem>(RectF(), &page);
    const int32_t first = a->id();
    // The first item is gone before the second is built, so the second may get the same memory but
    // still needs a new id.
    a.reset();
    auto b = std::make_unique<BoxItem>(RectF(), &page);
    EXPECT_GT(first, 0);
    EXPECT_EQ(b->id(), first + 1);
}

// A selected 200 x 100 item at the centre of an 800 x 600 board: frame
// (-124, -74, 248, 148), decoration rectangle D (-112, -62, 224, 124).
TEST(ItemDrawing, SelectionDecorationsAroundAnUnlockedSelectedItem)
{
    BoardContext ctx = makeContext(800, 600);
    GraphicsPage page(&ctx);
    auto* item = page.addItem(std::make_unique<BoxItem>(RectF(-100, -50, 200, 100), &page));
    const RectF viewport(-400, -300, 800, 600);
    // The viewport has the image's size, so page point (x, y) lands on pixel (400 + x, 300 + y).
    // The selection state is read at each call.
    auto render = [&] {
        QImage img(800, 600, QImage::Format_ARGB32_Premultiplied);
        img.fill(0xFF000000);
        QPainter p(&img);
        page.drawItems({800, 600}, p, viewport, item->isSelected(), false);
        return img;
    };
    item->setSelected(true);
    QImage img = render();
    EXPECT_TRUE(pixelNear(img, 400, 300, 0xFF00A000));          // content
    EXPECT_TRUE(pixelNear(img, 400, 300 - 68, 0xFFB2CCED));     // circle on D's top side
    EXPECT_TRUE(pixelNear(img, 400 - 118, 300, 0xFFB2CCED));    // circle on D's left side
    EXPECT_TRUE(pixelNear(img, 400 + 112, 300 - 62, 0xFF0000FF));  // rotate icon at D's top-right
    EXPECT_TRUE(pixelNear(img, 400 + 124 - 40, 300 + 74 + 12, 0xFFFF0000));  // delete icon below the frame
    EXPECT_TRUE(pixelNear(img, 400 - 112 - 3, 300 - 62 - 3, 0xFFB2CCED));  // top-left triangle
    // The dotted line along D's bottom edge alternates white and background.
    int white = 0, dark = 0;
    // Twenty pixels are sampled and only more than four of each colour are asked for, so the dots'
    // exact phase and soft edges don't matter.
    for (int x = 340; x < 360; ++x) {
        white += pixelNear(img, x, 300 + 62, 0xFFFFFFFF);
        dark += pixelNear(img, x, 300 + 62, 0xFF000000);
    }
    EXPECT_GT(white, 4);
    EXPECT_GT(dark, 4);

    item->addFlags(ItemFlag::LOCKED);
    item->setSelected(false);
    img = render();
    EXPECT_TRUE(pixelNear(img, 400, 300, 0xFF00A000));
    EXPECT_TRUE(pixelNear(img, 400, 300 - 68, 0xFF000000));
    EXPECT_TRUE(pixelNear(img, 400 + 112, 300 - 62, 0xFF000000));
}

TEST(ItemDrawing, RotatedItemIsTurnedClockwiseAboutItsCentre)
{
    BoardContext ctx = makeContext(400, 400);
    GraphicsPage page(&ctx);
    auto* item = page.addItem(std::make_unique<BoxItem>(RectF(0, -10, 100, 20), &page));  // centre (50, 0)
    item->setAngle(90);
    QImage img(400, 400, QImage::Format_ARGB32_Premultiplied);
    img.fill(0xFF000000);
    QPainter p(&img);
    page.drawItems({400, 400}, p, RectF(-200, -200, 400, 400), false, false);
    p.end();
    // The turned box spans x 40 to 60 and y -50 to 50. Page point (90, 0), checked next, was
    // inside before the turn and is outside now.
    EXPECT_TRUE(pixelNear(img, 250, 200 + 40, 0xFF00A000));  // now tall: (50, 40) is inside
    EXPECT_TRUE(pixelNear(img, 250 + 40, 200, 0xFF000000));
}

}  // namespace
