#pragma once
// The board's drawing surface: shows the current page through a viewport,
// keeps its items rendered in layers (canvas_renderer.h), paints the live
// stroke, shape, eraser, pan and zoom previews on top, renders pages for
// thumbnails and export and runs the picture fly-in.
//
// A child widget of the board window, named "GraphicsView". UI thread only.
// The board owns the pages; the view points to the current one. Messages:
// UM_DELETE_ITEM and UM_ANIMATION_STEP arrive as WindowMessages;
// UM_REFRESH_TOOLBAR is posted to the parent widget.
#include "whiteboard/board_context.h"
#include "whiteboard/canvas_renderer.h"
#include "whiteboard/geometry.h"
#include "whiteboard/gesture_detector.h"
#include "whiteboard/pen_style.h"
#include "whiteboard/shape_style.h"
#include "whiteboard/touch_motion.h"

#include <QWidget>

#include <any>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class GraphicsItem;
class GraphicsPage;
class ImageItem;
class QTimer;
class QTouchEvent;

enum CanvasTool : int32_t {
    TOOL_SELECT = 0,
    TOOL_PEN = 1,
    TOOL_SHAPE = 2,
    TOOL_PAN = 4,
    TOOL_ERASER = 5,
};

class GraphicsView : public QWidget {
public:
    // `context` outlives the view. Sets the board's background picture to
    // the first of context.backgroundPictures.
    GraphicsView(BoardContext& context, QWidget* parent = nullptr);
    ~GraphicsView() override;

    // Nothing when `page` is current. With restoreViewport the page's saved
    // viewport is shown and the layers made at once, from the layers kept
    // of the page when it was shown lately (CanvasRenderer::showPage);
    // without, the next paint starts at zoom 1 as after a resize.
    void setPage(GraphicsPage* page, bool restoreViewport);
    GraphicsPage* page() const { return page_; }
    // Before a page other than the current one is destroyed: the layers
    // kept of it are freed.
    void forgetPage(const GraphicsPage* page) { renderer_.forgetPage(page); }
    int32_t tool() const { return tool_; }

    // (-W/2, -H/2, W, H) with integer halves, also the page's viewport.
    void resetViewport();
    void setViewport(float x, float y, float width, float height);
    RectF viewport() const { return renderer_.viewport(); }
    // Board pixel -> page point through the viewport; the viewport centre.
    PointF boardToPage(QPointF board) const;
    PointF viewportCentre() const { return viewport().centre(); }

    // Renders (see CanvasRenderer) and repaints.
    void refresh();
    void renderAll(bool full);
    void refreshComposite();
    // After an undo or redo changed the page's items from `before`: the
    // layers redrawn where the change reaches (CanvasRenderer::renderChange).
    void renderChange(const std::vector<GraphicsItem*>& before);
    // With an unlocked item selected: everything deselected and the
    // composite refreshed (the eraser works on unselected ink).
    void startEraser();
    void makeZoomSnapshot();

    // `argb` and `picture` (null: the colour fills) become the board's
    // background; full render.
    void setBackground(uint32_t argb, const QImage& picture);
    // Adds to the current page; with `render` the item is drawn into its
    // layer only. Posts UM_REFRESH_TOOLBAR. Returns the item, null without
    // a current page (the item is then dropped).
    GraphicsItem* addItemAndRender(std::unique_ptr<GraphicsItem> item, bool render);
    // Replaces every item and the history of the current page by the
    // picture of `path` over the viewport, locked and kept on clear. False
    // (nothing changed) without a page or when the picture does not load.
    bool setBackgroundImage(const std::filesystem::path& path);
    // The same with a picture, saved as "bk.png" in the board's temporary
    // folder first; false without that folder.
    bool setBackgroundImage(const QImage& picture);
    // The picture area: the board from (0, kPictureAreaTopPx) to
    // (W, H - kPictureAreaBottomPx), clear of the top band and the toolbar.
    static constexpr int kPictureAreaTopPx = 32;
    static constexpr int kPictureAreaBottomPx = 80;
    // A picture that fits the picture area at its pixel size stays at that
    // size, centred in the area; any other is fitted into the area. Either
    // way it shows whole above the toolbar.
    void fitToBoard(ImageItem& picture) const;
    // Board-size picture of `page` (see CanvasRenderer::renderPageBitmap)
    // and its 228 x 128 thumbnail.
    static QImage renderPageBitmap(GraphicsPage& page, RectF viewport);
    static QImage pageThumbnail(GraphicsPage& page, RectF viewport);
    // Moves the picture `id` of the current page from `from` to `to` in 16
    // frames 20 ms apart (UM_ANIMATION_STEP to itself); a frame whose
    // picture left the current page is dropped.
    void animateRect(int32_t id, RectF from, RectF to);

    void setPen(int32_t kind, uint32_t colour, float width, const QImage* picture);
    const PenStyle& pen() const { return pen_; }
    void setShapeStyle(int32_t kind, uint32_t colour, float width);
    const ShapeStyle& shapeStyle() const { return shapeStyle_; }

    // On the selected item of the current page, then repaint.
    void zoomSelectedImage(bool in);
    void rotateSelected(float degrees);

    // The pointer track `id`, or null.
    std::shared_ptr<TouchMotion> motion(int32_t id) const;
    // Track 0 got points (and its outline tail was updated): settles what
    // can no longer change into the live layer and repaints what changed.
    void liveStrokeChanged();

    // Nothing when unchanged. Deselects everything; the eraser starts at
    // half width; posts UM_TOOL_CHANGED. With `redraw` a full render.
    void setTool(int32_t tool, bool redraw);
    // The eraser path as an undoable eraser stroke; posts
    // UM_REFRESH_TOOLBAR. The caller renders.
    void commitEraser();
    // Removes the blinking stroke and stops its timer.
    void stopBlink();

    // Milliseconds for track times, the palm window and the blink (gettime
    // unless a test gives its own).
    void setClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }
    bool touchCapable() const { return touchCapable_; }
    bool palmMode() const { return palmMode_; }
    bool zooming() const { return zooming_; }
    bool panning() const { return panning_; }
    float eraserFactor() const { return eraserFactor_; }
    float zoom() const { return zoom_; }

    const CanvasRenderer& renderer() const { return renderer_; }
    const BoardContext& context() const { return context_; }

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void tabletEvent(QTabletEvent* e) override;

    // Track 0 (mouse, stylus, the promoted primary contact), board pixels.
    void mouseDown(QPoint at);
    void mouseMove(QPoint at);
    void mouseUp(QPoint at);
    void doubleClick();
    // The tools' handling of one track.
    virtual void touchDown(const std::shared_ptr<TouchMotion>& motion);
    virtual void touchUp(const std::shared_ptr<TouchMotion>& motion);
    virtual void touchMove(const std::shared_ptr<TouchMotion>& motion);
    // One touch batch: tracks, the palm rule, then the gesture detector.
    void onTouchInputs(const std::vector<TouchInput>& inputs);
    void onPinch(bool zoomIn, PointF centre);
    void onTwoFingerPan(PointF start, PointF current);
    void onGestureEnd();
    // Timer 100 (blink step) and timer 101 (end of palm erasing).
    void blinkTick();
    void palmEnded();

    // The shape tool's preview under the page transform: the shape that a
    // release at the track's last point would make.
    void drawShapePreview(QPainter& painter, const TouchMotion& motion);
    FrameState frameState() const;
    void storeViewport(RectF viewport);
    void postToParent(int message);

    BoardContext& context_;
    CanvasRenderer renderer_;
    GraphicsPage* page_ = nullptr;
    int32_t tool_ = TOOL_PEN;
    std::map<int32_t, std::shared_ptr<TouchMotion>> motions_;
    QSize cachedSize_;
    RectF gestureViewport_;
    PointF pinchCentre_;
    float zoom_ = 1;
    PenStyle pen_;
    ShapeStyle shapeStyle_;
    bool palmMode_ = false;
    std::vector<PointF> eraserPoints_;
    bool zooming_ = false;
    bool panning_ = false;
    float eraserBaseWidth_ = 144.0f;
    float eraserFactor_ = 1.0f;
    bool touchCapable_ = false;
    int64_t primaryDownTime_ = 0;
    int64_t blinkStart_ = 0;
    int32_t blinkPhase_ = 0;
    GestureDetector detector_;
    std::function<int64_t()> clock_;
    QTimer* blinkTimer_;     // timer 100
    QTimer* palmTimer_;      // timer 101

private:
    void touchEvent(QTouchEvent* e);
    void promotePrimary(const TouchInput& in);
    bool stylusNear() const;
    void loadHandCursor();
    void selectDown(PointF p);
    void penUp(TouchMotion& m);
    void updateOutline(TouchMotion& m);
    // The shape tool's item from the track's first and last anchor;
    // nothing when both sides of its box are under 16 page units.
    void addShapeFromAnchors(const TouchMotion& motion);
    int64_t now() const { return clock_(); }

    // Qt adapter state: the contacts down, the promoted one, its last tap.
    std::map<int, bool> contactsDown_;
    int primaryContact_ = -1;
    int64_t lastTapTime_ = -1000000;
    QPoint lastTapAt_;
    bool handCursorLoaded_ = false;
    bool stylusInProximity_ = false;
    int64_t stylusLeftAt_ = -1000000;
    void handleDeleteItem(int32_t id);
    void handleAnimationStep(int32_t id, const std::any& payload);
};
