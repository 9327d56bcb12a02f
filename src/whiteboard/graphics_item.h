#pragma once
// Base of every drawable item of a whiteboard page: geometry in page
// coordinates, selection handles, hit codes and the drag rules. Items are made
// by the view, the board or the import code and owned by their page from the
// moment GraphicsPage::addItem takes them. UI thread only.
#include "whiteboard/geometry.h"

#include <cstdint>
#include <vector>

class GraphicsPage;
class QPainter;
struct BoardContext;

// The item flags, a bit set (GraphicsItem::flags).
struct ItemFlag {
    enum : uint32_t {
        LOCKED = 0x1,         // never selected, moved, resized, rotated or deleted by the pointer
        NO_HISTORY = 0x2,     // adding or removing takes no snapshot; drawn in the overlay pass
        KEEP_ON_CLEAR = 0x8,  // in annotation mode, clearing the page keeps the item
        ERASER_STROKE = 0x10, // an eraser stroke (pen kind 6)
    };
};

// Hit codes follow a numeric keypad: 1-3 bottom handles, 4 and 6 the middle
// ones, 7-9 the top ones (9 rotates), 5 the body.
enum HitCode : int32_t {
    HIT_NONE = 0,
    HIT_BODY = 5,
    HIT_ROTATE = 9,
    HIT_DELETE = 10,
    HIT_FRAME = 11,
};

class GraphicsItem {
public:
    // `page` is the page the item is made for; it supplies the board context
    // and must outlive the item (it does: the page owns its items).
    GraphicsItem(RectF rect, GraphicsPage* page);
    virtual ~GraphicsItem() = default;
    GraphicsItem(const GraphicsItem&) = delete;
    GraphicsItem& operator=(const GraphicsItem&) = delete;

    int32_t id() const { return id_; }
    uint32_t flags() const { return flags_; }
    void setFlags(uint32_t flags) { flags_ = flags; }
    void addFlags(uint32_t flags) { flags_ |= flags; }
    bool hasFlag(uint32_t flag) const { return (flags_ & flag) != 0; }
    int64_t created() const { return created_; }

    RectF rect() const { return rect_; }
    void setRect(RectF rect) { rect_ = rect; }
    PointF centre() const { return rect_.centre(); }
    RectF localRect() const { return {-rect_.width / 2, -rect_.height / 2, rect_.width, rect_.height}; }
    // Bounding box of the turned rectangle, grown by 24 on every side.
    RectF frameRect() const;
    // Degrees about the rect centre; positive turns clockwise on screen.
    float angle() const { return angle_; }
    void setAngle(float degrees) { angle_ = degrees; }
    bool isVisible() const { return visible_; }
    void setVisible(bool visible) { visible_ = visible; }
    bool isSelected() const { return selected_; }
    // Locked items never stay selected.
    void setSelected(bool selected) { selected_ = selected && !hasFlag(ItemFlag::LOCKED); }
    bool isSelectedUnlocked() const { return selected_ && !hasFlag(ItemFlag::LOCKED); }

    PointF pageToLocal(PointF page) const;
    PointF localToPage(PointF local) const;

    // A value > 0 replaces that side, keeping the centre; <= 0 leaves it.
    virtual void setSize(float width, float height);
    // Draws the item under `painter`'s current page transform (see
    // GraphicsPage::setPageTransform): content, then selection decorations.
    void draw(QPainter& painter, RectF viewport);
    // The item's own drawing in item-local coordinates.
    virtual void drawContent(QPainter& painter) = 0;
    // Pointer handling; all return 0. pointerUp posts UM_DELETE_ITEM to the
    // board window when the press was on the delete button.
    virtual int pointerDown(PointF local, PointF page);
    virtual int pointerUp(PointF local, PointF page);
    // `buttons` bit 0: the primary button is down.
    virtual int dragTo(PointF local, PointF page, uint32_t buttons);
    virtual int32_t hitTest(PointF local, PointF page) const;

protected:
    const BoardContext& context() const;
    void recordDown(int32_t hit, PointF local, PointF page);
    RectF downRect() const { return downRect_; }
    // setSize of an item drawn through points: the side of the new size
    // over that side at pointer-down scales the points held then into
    // `points`. A side whose extent was 0 at pointer-down (a straight line)
    // keeps its points: its factor would be k / 0. False, and `points` left,
    // when `atDown` does not match them (no resize under way).
    bool resizePoints(float width, float height, const std::vector<PointF>& atDown, std::vector<PointF>& points);

private:
    void drawDecorations(QPainter& painter) const;
    void resizeBy(int32_t hit, float dx, float dy);
    void rotateTo(PointF page);

    int32_t id_;
    uint32_t flags_ = 0;
    int64_t created_;
    bool selected_ = false;
    bool visible_ = true;
    RectF rect_;
    float angle_ = 0;
    GraphicsPage* page_;
    PointF downLocal_;
    PointF downPage_;
    RectF downRect_;
    float downAngle_ = 0;
    int32_t downHit_ = HIT_NONE;
};
