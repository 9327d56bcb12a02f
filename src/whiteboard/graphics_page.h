#pragma once
// One whiteboard page: its items in draw order, the id map that owns every
// item ever added, and the undo history of item lists. UI thread only; the
// board owns its pages, the context outlives them.
#include "whiteboard/geometry.h"
#include "whiteboard/item_history.h"

#include <QSize>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CurveItem;
class GraphicsItem;
class ImageItem;
class QPainter;
struct BoardContext;

// The model side of an animated picture insert: the view moves the picture
// with `id` from `from` to `to` (page coordinates) in 16 frames and hands
// each frame to GraphicsPage::flyInStep.
struct FlyIn {
    int32_t id = -1;
    RectF from;
    RectF to;
};

class GraphicsPage {
public:
    using ItemList = std::vector<GraphicsItem*>;
    static constexpr int kFlyInFrames = 16;

    explicit GraphicsPage(BoardContext* context);
    ~GraphicsPage();
    GraphicsPage(const GraphicsPage&) = delete;
    GraphicsPage& operator=(const GraphicsPage&) = delete;

    const BoardContext& context() const { return *context_; }
    // Names this page for as long as the process runs: ids are never reused,
    // so a request that names a page by index and id can tell a page that
    // took another's place.
    uint64_t id() const { return id_; }
    const ItemList& items() const { return items_; }
    // Every item the page owns, listed or not.
    size_t ownedCount() const { return itemsById_.size(); }
    GraphicsItem* ownedItem(int32_t id) const;

    // Puts `item` on top and takes ownership; a snapshot unless ItemFlag::NO_HISTORY.
    // Returns the item.
    GraphicsItem* addItem(std::unique_ptr<GraphicsItem> item);
    void pushSnapshot();
    // Takes the first listed item with `id` off the list (the page keeps
    // owning it); a snapshot unless ItemFlag::NO_HISTORY. An unlisted id does nothing.
    void removeItem(int32_t id);
    // Empties the list (in annotation mode keeps the ItemFlag::KEEP_ON_CLEAR items)
    // with one snapshot; an empty page is left alone.
    void clearPage();
    // One empty snapshot, empty list; items stay owned.
    void reset();
    // reset() and deletes every owned item.
    void clearAll();

    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;
    int historyIndex() const { return history_.index(); }
    int historyCount() const { return history_.count(); }
    ItemList historySnapshot(int i) const { return history_.snapshot(i); }
    size_t historyMemoryBytes() const { return history_.memoryBytes(); }

    // Moves the listed item `id` to the top, the others keeping their
    // order; no snapshot.
    void raiseItem(int32_t id);
    void deselectAll();
    void selectOnly(const GraphicsItem* item);
    bool hasSelection() const;
    void rotateSelected(float degrees);
    // Scales the first selected unlocked picture by 1.1 (in) or 0.9; its id,
    // or -1 when there is none.
    int32_t zoomSelectedImage(bool in);

    CurveItem* findBlinkingStroke() const;
    void setBlinkAlpha(int alpha);
    void removeBlinkingStroke();

    // Lays out every listed picture and `newPicture` in a grid over the
    // board seen through `viewport`, then adds and selects `newPicture`.
    ImageItem* layoutImages(std::unique_ptr<ImageItem> newPicture, RectF viewport);
    // Fits `picture` into the start rectangle below the board, adds and
    // selects it; the view then animates it into the target area.
    FlyIn flyInImage(std::unique_ptr<ImageItem> picture, RectF viewport);
    // Frame i (0 .. 15) of a fly-in; frame 15 is `to`.
    static RectF flyInFrame(const FlyIn& flyIn, int i);
    // Fits the listed picture with `id` into `rect`; false (nothing done)
    // when no listed picture has that id any more.
    bool flyInStep(int32_t id, RectF rect);
    std::vector<ImageItem*> collectImages() const;

    // The view the canvas last showed this page through; a page never shown
    // yet (or one whose view was never set) has the board's default view,
    // so no page is drawn, hit or thumbnailed through an empty one.
    RectF viewport() const;
    // (-W/2, -H/2, W, H) with integer halves: the page centred on the board
    // at zoom 1.
    static RectF defaultViewport(QSize board);
    void setViewport(RectF viewport) { viewport_ = viewport; }
    // Board pixel rectangle -> page rectangle through `viewport`.
    RectF boardToPage(RectF board, RectF viewport) const;

    // Page -> board pixels: translation by (W/2, H/2), then scale by
    // (W / viewport width, H / viewport height), prepended to the painter's
    // transform. Items add their own translation by -viewport centre.
    static void setPageTransform(QPainter& painter, QSize board, RectF viewport);
    void drawItems(QSize board, QPainter& painter, RectF viewport, bool overlayPass, bool strokesOnly);
    void drawStrokes(QSize board, QPainter& painter, RectF viewport, GraphicsItem* oneStroke = nullptr);
    void drawIfStatic(GraphicsItem* item, QPainter& painter, RectF viewport);

    void postDeleteItem(int32_t id) const;

private:
    void setItems(ItemList items);

    BoardContext* context_;
    uint64_t id_;
    ItemList items_;
    ItemHistory history_;
    // The list equals the current snapshot (no ItemFlag::NO_HISTORY change since).
    bool itemsMatchHistory_ = true;
    std::map<int32_t, std::unique_ptr<GraphicsItem>> itemsById_;
    RectF viewport_;
};
