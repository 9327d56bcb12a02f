#pragma once
// The layers behind the canvas view and every render of a page the view
// does, without a widget:
// - static: the background and every non-stroke item that is neither
//   selected nor NO_HISTORY;
// - strokes: transparent, every stroke, eraser strokes punching holes;
// - composite: static with strokes blended over it;
// - zoom snapshot: a zoom-1 rendering for the pinch preview, with the page
//   rectangle it covers;
// - the live stroke layer (live_stroke_layer.h).
// Frames are composed from them into any QPainter (the widget's backing
// store, or a QImage in tests). Layers are at the board size: those with
// the background (static, composite, zoom snapshot) RGB32, the others ARGB32
// premultiplied. UI thread only, except renderPageBitmap (see there). The items of
// the renders of many items are drawn on a thread of Qt's global pool while
// the caller waits (render_thread.h); whole-layer fills, copies and blends
// stay on the caller's thread.
#include "whiteboard/geometry.h"
#include "whiteboard/live_stroke_layer.h"

#include <QImage>
#include <QRect>
#include <QTransform>

#include <cstdint>
#include <functional>
#include <vector>

class GraphicsItem;
class GraphicsPage;
struct BoardContext;

// How often each render ran, for the tests of what a change costs.
struct RenderCounts {
    int staticFull = 0;
    int staticIncremental = 0;
    int strokesFull = 0;
    int strokesIncremental = 0;
    int allFull = 0;
    int compositeCopies = 0;  // static copied into composite
    int strokeBlends = 0;     // strokes blended over composite
    int directDraws = 0;      // an added item drawn straight onto composite
    int areaRenders = 0;      // the layers redrawn within the area of a change
    int baseRestores = 0;     // the layers made again from the base layers
    bool operator==(const RenderCounts&) const = default;
};

enum class FrameMode {
    Normal,  // composite, live previews, the overlay pass
    Eraser,  // static, the strokes with the live eraser path punched out
    Pan,     // composite shifted by the pan so far
    Zoom,    // the zoom snapshot scaled about the pinch centre
};

// What a frame shows besides the layers; the view fills it from its fields.
struct FrameState {
    FrameMode mode = FrameMode::Normal;
    // Eraser: the path being erased (page points) and its width in page
    // units; the disc shows at the last point when there is one.
    const std::vector<PointF>* eraserPoints = nullptr;
    float eraserWidth = 72;
    // Pan and zoom: the viewport when the gesture began; zoom: the pinch
    // centre (page) and the zoom factor (board width / viewport width).
    RectF gestureViewport;
    PointF pinchCentre;
    float zoom = 1;
    // Normal: the pen tool's live stroke, or null.
    const LiveStroke* liveStroke = nullptr;
    // Normal: the shape tool's preview, called under the page transform.
    std::function<void(QPainter&)> shapePreview;
};

class CanvasRenderer {
public:
    explicit CanvasRenderer(const BoardContext& context);

    // The page shown (not owned); null renders the background only. The
    // base layers of the page left are kept (see Base), those kept for
    // `page` taken back; nothing is rendered.
    void setPage(GraphicsPage* page);
    GraphicsPage* page() const { return page_; }
    RectF viewport() const { return viewport_; }
    void setViewport(RectF viewport) { viewport_ = viewport; }

    // Makes the layers at `board` pixels (their content undefined until
    // renderAll(true)). False when they cannot be allocated.
    bool resize(QSize board);
    QSize size() const { return size_; }
    bool hasLayers() const { return !composite_.isNull(); }

    // full: background and every static item; incremental: the page's last
    // item when it is a static one.
    void renderStatic(bool full);
    // full: cleared, then every stroke; incremental: the last item when it
    // is a stroke.
    void renderStrokes(bool full);
    // full: both layers rebuilt and composed. Incremental, after one item
    // was added and drawn into its layer: an eraser stroke is drawn into the
    // stroke layer and the composite re-composed; another stroke is drawn
    // onto the composite; any other item re-composes from static (so the
    // ink stays on top, as in every full render and in export).
    void renderAll(bool full);
    // Static rebuilt, then composed with the stroke layer as it is.
    void refreshComposite();
    // After the page's item list changed from `before` (an undo, a redo):
    // the layers redrawn only where the items that came or went can reach,
    // so that the cost follows the change, not the items on the page. A
    // full render when the rest of the list changed its order, an item is
    // selected, or the change covers most of the board.
    void renderChange(const std::vector<GraphicsItem*>& before);
    // The layers redrawn within `area` (page units): background, the static
    // items and the strokes that reach into it, in the page's order, then
    // composed there. A full render when the area covers most of the board.
    void renderArea(RectF area);
    // renderArea over everywhere `items` can reach (nothing for none).
    void renderAround(const std::vector<const GraphicsItem*>& items);
    // setPage and setViewport, then the layers made from the base layers
    // the page left when it was last shown, with only its later items drawn
    // over them; a full render when none are kept or they no longer hold
    // the page's first items as they are.
    void showPage(GraphicsPage* page, RectF viewport);
    // The pages whose base layers are kept besides the current one.
    size_t keptPages() const { return kept_.size(); }
    // Drops what is kept of `page` (a page about to be destroyed).
    void forgetPage(const GraphicsPage* page);
    // The pinch preview's source, at zoom 1 about the viewport centre.
    void makeZoomSnapshot();

    // Composes the frame into `painter` (board pixels) within `dirty`.
    void paintFrame(QPainter& painter, const QRect& dirty, const FrameState& frame);

    // Page -> board pixels through the current viewport.
    QTransform pageToBoard() const { return pageToBoard(size_, viewport_); }
    static QTransform pageToBoard(QSize board, RectF viewport);
    // The page at `viewport` on an opaque board-size picture: background,
    // static items, then the strokes composed through a transparent layer;
    // selected and NO_HISTORY items are left out. QImage and QPainter only,
    // so it may run on a worker thread while no thread changes the page.
    static QImage renderPageBitmap(GraphicsPage& page, RectF viewport);
    static void fillBackground(QPainter& painter, QSize board, const BoardContext& context);

    LiveStrokeLayer& liveStroke() { return live_; }
    const LiveStrokeLayer& liveStroke() const { return live_; }
    const RenderCounts& counts() const { return counts_; }
    const QImage& staticLayer() const { return static_; }
    const QImage& strokeLayer() const { return strokes_; }
    const QImage& composite() const { return composite_; }
    RectF zoomSnapshotRect() const { return snapshotRect_; }

private:
    // The base layers: the static and stroke layers as they are with only
    // the page's first items (all but the last kBaseLag, drawn without a
    // selection). An undo, redo or delete among the last items starts from
    // them and draws only the items after them, whatever the page holds.
    // Made by every full render, advanced by every added item; a rebuild of
    // the static layer (a selection) or a selection seen drops them. A page
    // left keeps its base in `kept_` (the last kKeptPages pages left, most
    // recent first, 16 MB each at 1080p), checked again when it returns:
    // item and page ids are never reused, so a list that matches holds the
    // same items, and items change in place only while selected on the
    // page shown.
    struct Base {
        QImage statics;
        QImage strokes;
        std::vector<GraphicsItem*> items;  // the prefix of the page's items they hold
        std::vector<int32_t> ids;          // their ids
        const GraphicsPage* page = nullptr;
        uint64_t pageId = 0;
        RectF viewport;
        uint32_t background = 0;      // the background colour drawn
        int64_t backgroundPicture = 0;  // the background picture's cache key
        bool valid = false;
        // False while the base holds no static item: `statics` is then not
        // kept up, the background drawn again costs less than a copy.
        bool hasStatics = false;
    };
    static constexpr size_t kBaseLag = 16;
    static constexpr size_t kKeptPages = 2;
    bool baseUsable();
    // The layers as the base and the items after it make them.
    void restoreBase();
    // The items after the base drawn into it, up to kBaseLag from the end.
    void advanceBase();
    void renderLastItem();
    // Draws items [from, to) of the page that belong to the layer (strokes,
    // or static items) under the page transform, those reaching `within`
    // only when it is given. False when the range holds none of them.
    bool drawRange(QPainter& painter, bool strokes, size_t from, size_t to, const RectF* within = nullptr);
    // The index of the first item of [from, to) that belongs to the layer,
    // SIZE_MAX for none.
    size_t firstOfLayer(bool strokes, size_t from, size_t to) const;
    static bool belongsTo(const GraphicsItem* item, bool strokes);

    void compose();
    void blendStrokes();
    void paintEraser(QPainter& painter, const QRect& dirty, const FrameState& frame);
    void paintPan(QPainter& painter, const QRect& dirty, const FrameState& frame);
    void paintZoom(QPainter& painter, const QRect& dirty, const FrameState& frame);
    void paintNormal(QPainter& painter, const QRect& dirty, const FrameState& frame);
    GraphicsItem* lastItem() const;

    const BoardContext& context_;
    GraphicsPage* page_ = nullptr;
    RectF viewport_;
    QSize size_;
    QImage static_;
    QImage strokes_;
    QImage composite_;
    QImage snapshot_;
    RectF snapshotRect_;
    // Working copy for the eraser preview and the zoom-snapshot strokes.
    QImage scratch_;
    Base base_;
    std::vector<Base> kept_;
    LiveStrokeLayer live_;
    RenderCounts counts_;
};
