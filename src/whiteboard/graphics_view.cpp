/*
 * Widget that shows one page and turns touches, timers and posted messages into changes of it. A
 * change alters the page, has the renderer redraw layers where needed and calls update();
 * paintEvent then combines the layers with the stroke, shape, eraser, pan or zoom under way. There
 * may be no page, so editing methods check for one first. The viewport is held by the renderer and
 * by the page, and storeViewport writes both; a size change or a plain page switch resets it in
 * the next paint.
 */
#include "whiteboard/graphics_view.h"

#include "whiteboard/board_utilities.h"
#include "whiteboard/canvas_messages.h"
#include "whiteboard/curve_item.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/image_item.h"
#include "whiteboard/shape_item.h"
#include "whiteboard/converters/converter_contract.h"
#include "capture/common/clock.h"
#include "platform/window_message.h"

#include <QApplication>
#include <QInputDevice>

#include <QPaintEvent>
#include <QTouchEvent>
#include <QPainter>
#include <QSaveFile>
#include <QTimer>

#include <cmath>
#include <optional>

namespace {

// One fly-in takes about 300 ms: animateRect posts frame 0 at once and the other 15 follow at this
// interval.
constexpr int kFlyInIntervalMs = 20;

}  // namespace

GraphicsView::GraphicsView(BoardContext& context, QWidget* parent)
    : QWidget(parent), context_(context), renderer_(context)
{
    setObjectName("GraphicsView");
    // Every paint covers its whole region from the layers.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    context_.backgroundPicture = context_.backgroundPictures.empty() ? QImage() : context_.backgroundPictures[0];
    if (context_.annotationMode)
        pen_.colour = 0xFFFF0000;
    clock_ = [] { return gettime(); };
    setFocusPolicy(Qt::StrongFocus);
    for (const QInputDevice* d : QInputDevice::devices())
        touchCapable_ = touchCapable_ || d->type() == QInputDevice::DeviceType::TouchScreen;
    if (touchCapable_)
        setAttribute(Qt::WA_AcceptTouchEvents);
    detector_.setAnnotationMode(context_.annotationMode);
    // The detector raises its signals while onTouchInputs or reset runs, so these handlers execute
    // in the middle of touch handling.
    detector_.pinch.connect([this](bool in, PointF c) { onPinch(in, c); });
    detector_.pan.connect([this](PointF a, PointF b) { onTwoFingerPan(a, b); });
    detector_.end.connect([this] { onGestureEnd(); });
    blinkTimer_ = new QTimer(this);
    blinkTimer_->setTimerType(Qt::PreciseTimer);
    blinkTimer_->setInterval(20);
    connect(blinkTimer_, &QTimer::timeout, this, [this] { blinkTick(); });
    palmTimer_ = new QTimer(this);
    palmTimer_->setSingleShot(true);
    connect(palmTimer_, &QTimer::timeout, this, [this] { palmEnded(); });
    if (qApp)
        qApp->installEventFilter(this);
}

GraphicsView::~GraphicsView()
{
    // Removed before the members go. The QObject destructor would drop the filter too, but only
    // after they are destroyed, and an event in between would reach a half-destroyed view.
    if (qApp)
        qApp->removeEventFilter(this);
}

void GraphicsView::setPage(GraphicsPage* page, bool restoreViewport)
{
    if (page == page_)
        return;
    // A blinking stroke goes with the page it was drawn on; left there it
    // would stay, frozen, after the timer moved on.
    if (blinkTimer_->isActive())
        stopBlink();
    page_ = page;
    if (restoreViewport && page) {
        renderer_.showPage(page, page->viewport());
    } else {
        renderer_.setPage(page);
        // An invalid size never equals the widget's size, so the next paintEvent resets the
        // viewport and renders every layer for the new page.
        cachedSize_ = QSize();
    }
    update();
}

void GraphicsView::storeViewport(RectF v)
{
    // Both copies change together: the renderer draws with its own, and setPage restores the
    // page's when that page is shown again.
    renderer_.setViewport(v);
    if (page_)
        page_->setViewport(v);
}

void GraphicsView::resetViewport()
{
    storeViewport(GraphicsPage::defaultViewport(context_.boardSize()));
}

void GraphicsView::setViewport(float x, float y, float width, float height)
{
    storeViewport(RectF(x, y, width, height));
}

PointF GraphicsView::boardToPage(QPointF b) const
{
    const QSize board = context_.boardSize();
    const RectF v = viewport();
    // With no board size only the shift is applied, which avoids dividing by zero. Otherwise, on a
    // board 1000 wide with a viewport 500 wide starting at -250, board x = 600 becomes 300 - 250 =
    // 50.
    if (board.isEmpty())
        return {float(b.x()) + v.x, float(b.y()) + v.y};
    return {float(b.x() * v.width / board.width()) + v.x, float(b.y() * v.height / board.height()) + v.y};
}

void GraphicsView::refresh()
{
    renderer_.renderAll(true);
    if (tool_ == TOOL_ERASER)
        startEraser();
    update();
}

void GraphicsView::renderAll(bool full) { renderer_.renderAll(full); }

void GraphicsView::refreshComposite() { renderer_.refreshComposite(); }

void GraphicsView::renderChange(const std::vector<GraphicsItem*>& before) { renderer_.renderChange(before); }

void GraphicsView::startEraser()
{
    // Selected items are drawn in the overlay pass, so dropping the selection changes the pass
    // that shows them and the composite has to be refreshed.
    if (page_ && page_->hasSelection()) {
        page_->deselectAll();
        renderer_.refreshComposite();
    }
}

void GraphicsView::makeZoomSnapshot() { renderer_.makeZoomSnapshot(); }

void GraphicsView::setBackground(uint32_t argb, const QImage& picture)
{
    context_.backgroundColour = argb;
    context_.backgroundPicture = picture;
    renderer_.renderAll(true);
    update();
}

void GraphicsView::postToParent(int message) { postWindowMessage(parentWidget(), message, 0, 0); }

GraphicsItem* GraphicsView::addItemAndRender(std::unique_ptr<GraphicsItem> item, bool render)
{
    // Without a page the item is destroyed on return, as ownership came in with the argument.
    if (!page_ || !item)
        return nullptr;
    GraphicsItem* added = page_->addItem(std::move(item));
    if (render) {
        // An eraser stroke is drawn into the stroke layer by renderAll alone:
        // drawn twice, it would take more of the ink's edges than it does in
        // a full render.
        if (!dynamic_cast<CurveItem*>(added))
            renderer_.renderStatic(false);
        else if (!added->hasFlag(ItemFlag::ERASER_STROKE))
            renderer_.renderStrokes(false);
        renderer_.renderAll(false);
    }
    postToParent(UM_REFRESH_TOOLBAR);
    update();
    return added;
}

// The picture is loaded before the page is cleared, so a file that does not
// load leaves the page as it was.
bool GraphicsView::setBackgroundImage(const std::filesystem::path& path)
{
    if (!page_)
        return false;
    auto picture = std::make_unique<ImageItem>(viewport(), page_);
    if (!picture->load(path))
        return false;
    // Deletes all items and the history. The new picture survives because the page does not own it
    // yet; adding it makes it snapshot 1, below which undo in annotation mode does not go.
    page_->clearAll();
    picture->addFlags(ItemFlag::LOCKED | ItemFlag::KEEP_ON_CLEAR);
    page_->addItem(std::move(picture));
    postToParent(UM_REFRESH_TOOLBAR);
    renderer_.renderAll(true);
    update();
    return true;
}

bool GraphicsView::setBackgroundImage(const QImage& picture)
{
    const std::filesystem::path folder = getTempFolder();
    if (folder.empty() || picture.isNull())
        return false;
    const std::filesystem::path path = folder / "bk.png";
    QSaveFile file(QString::fromStdString(path.string()));
    // QSaveFile replaces bk.png only in commit, so a failed open or save leaves an earlier picture
    // intact.
    if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit())
        return false;
    return setBackgroundImage(path);
}

// The page converter fits each page to the picture area.
static_assert(kPageFitMarginPx == GraphicsView::kPictureAreaTopPx + GraphicsView::kPictureAreaBottomPx);

void GraphicsView::fitToBoard(ImageItem& picture) const
{
    const QSize board = context_.boardSize();
    const float W = float(board.width()), H = float(board.height());
    const float pw = float(picture.pictureWidth()), ph = float(picture.pictureHeight());
    // A picture that fits is centred at its own size, otherwise it gets the whole area. At 400
    // wide on a board of 1001, x is floor(300.5) = 300.
    const float top = float(kPictureAreaTopPx), areaHeight = H - float(kPictureAreaTopPx + kPictureAreaBottomPx);
    // Whole pixels, so that a picture at its own size is drawn unscaled.
    const RectF area = pw <= W && ph <= areaHeight
                           ? RectF(std::floor((W - pw) / 2), top + std::floor((areaHeight - ph) / 2), pw, ph)
                           : RectF(0, top, W, areaHeight);
    const PointF topLeft = boardToPage(QPointF(area.x, area.y));
    const PointF bottomRight = boardToPage(QPointF(area.right(), area.bottom()));
    picture.fitInto(RectF(topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y));
}

QImage GraphicsView::renderPageBitmap(GraphicsPage& page, RectF viewport)
{
    return CanvasRenderer::renderPageBitmap(page, viewport);
}

QImage GraphicsView::pageThumbnail(GraphicsPage& page, RectF viewport)
{
    return makeThumbnail(renderPageBitmap(page, viewport));
}

void GraphicsView::animateRect(int32_t id, RectF from, RectF to)
{
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(kFlyInIntervalMs);
    // Shared because connect stores a copy of the lambda: the direct call below and the timer's
    // copy must count the same frames.
    auto frame = std::make_shared<int>(0);
    const FlyIn flyIn{id, from, to};
    auto step = [this, flyIn, frame, timer] {
        // Sent by id rather than applied to a pointer, so the picture may be deleted while the
        // animation runs; handleAnimationStep then finds nothing to move.
        postWindowMessage(this, UM_ANIMATION_STEP, flyIn.id, 0, GraphicsPage::flyInFrame(flyIn, *frame));
        if (++*frame >= GraphicsPage::kFlyInFrames) {
            timer->stop();
            // Not a plain delete: this code runs inside the timer's own signal.
            timer->deleteLater();
        }
    };
    connect(timer, &QTimer::timeout, this, step);
    step();
    timer->start();
}

void GraphicsView::setPen(int32_t kind, uint32_t colour, float width, const QImage* picture)
{
    pen_ = {kind, colour, width, picture};
}

void GraphicsView::setShapeStyle(int32_t kind, uint32_t colour, float width) { shapeStyle_ = {kind, colour, width}; }

void GraphicsView::zoomSelectedImage(bool in)
{
    if (!page_)
        return;
    page_->zoomSelectedImage(in);
    update();
}

void GraphicsView::rotateSelected(float degrees)
{
    if (!page_)
        return;
    page_->rotateSelected(degrees);
    update();
}

std::shared_ptr<TouchMotion> GraphicsView::motion(int32_t id) const
{
    // Hands out shared ownership, so a caller can go on using the motion after its entry leaves
    // motions_.
    auto it = motions_.find(id);
    return it == motions_.end() ? nullptr : it->second;
}

void GraphicsView::liveStrokeChanged()
{
    const auto m = motion(0);
    if (!m || tool_ != TOOL_PEN || !renderer_.hasLayers())
        return;
    const LiveStroke live{pen_, m->points, m->left, m->right};
    update(renderer_.liveStroke().update(live, renderer_.pageToBoard(), renderer_.size()));
}

void GraphicsView::handleDeleteItem(int32_t id)
{
    if (!page_)
        return;
    // Copied before the removal so renderChange gets the old list as well as the new. The pointers
    // stay valid, since the page goes on owning the removed item.
    const std::vector<GraphicsItem*> before = page_->items();
    page_->removeItem(id);
    renderer_.renderChange(before);
    update();
}

// Looked up by id in the current page: a picture that was removed, or left
// behind by a page switch, is not touched.
void GraphicsView::handleAnimationStep(int32_t id, const std::any& payload)
{
    // The pointer form of any_cast gives null for a payload of another type instead of throwing,
    // and the step is then skipped.
    const RectF* rect = std::any_cast<RectF>(&payload);
    if (page_ && rect && page_->flyInStep(id, *rect))
        update();
}

bool GraphicsView::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        touchEvent(static_cast<QTouchEvent*>(e));
        // Qt sends the updates and the end of a touch only to a widget that accepted its begin.
        return true;
    default:
        break;
    }
    if (!WindowMessage::isWindowMessage(e))
        return QWidget::event(e);
    auto* m = static_cast<WindowMessage*>(e);
    switch (m->message()) {
    case UM_DELETE_ITEM:
        handleDeleteItem(int32_t(m->wParam()));
        return true;
    case UM_ANIMATION_STEP:
        handleAnimationStep(int32_t(m->wParam()), m->payload());
        return true;
    default:
        return QWidget::event(e);
    }
}

void GraphicsView::drawShapePreview(QPainter& painter, const TouchMotion& motion)
{
    if (motion.points.empty())
        return;
    const ShapeItem::DragShape shape =
        ShapeItem::fromDrag(shapeStyle_.kind, motion.points.front(), motion.points.back());
    ShapeItem::drawShape(shapeStyle_, shape.points, painter);
}

FrameState GraphicsView::frameState() const
{
    FrameState f;
    f.gestureViewport = gestureViewport_;
    f.pinchCentre = pinchCentre_;
    f.zoom = zoom_;
    // The order sets priority: the eraser goes before a pan, and a pan before a zoom. If none
    // applies the mode keeps its default. eraserPoints points into this view, so the state is for
    // immediate use.
    if (tool_ == TOOL_ERASER) {
        f.mode = FrameMode::Eraser;
        f.eraserPoints = &eraserPoints_;
        f.eraserWidth = eraserFactor_ * eraserBaseWidth_;
    } else if (tool_ == TOOL_PAN && panning_) {
        f.mode = FrameMode::Pan;
    } else if (zooming_) {
        f.mode = FrameMode::Zoom;
    }
    return f;
}

void GraphicsView::paintEvent(QPaintEvent* e)
{
    QRect dirty = e->rect();
    if (size() != cachedSize_) {
        // Also reached after setPage without a restored viewport. The board size is stored before
        // resetViewport, which derives the default view from it, and rendering comes last because
        // it needs both.
        cachedSize_ = size();
        context_.boardWidth = width();
        context_.boardHeight = height();
        renderer_.resize(size());
        resetViewport();
        renderer_.renderAll(true);
        context_.canvasReady = true;
        dirty = rect();
    }
    FrameState frame = frameState();
    const auto track = motion(0);
    // Declared out here because frame.liveStroke points at it until paintFrame has finished.
    std::optional<LiveStroke> live;
    if (frame.mode == FrameMode::Normal && track) {
        if (tool_ == TOOL_PEN) {
            live.emplace(LiveStroke{pen_, track->points, track->left, track->right});
            renderer_.liveStroke().update(*live, renderer_.pageToBoard(), renderer_.size());
            frame.liveStroke = &*live;
        } else if (tool_ == TOOL_SHAPE) {
            // Captures the track by value, so the motion stays alive as long as the callback.
            frame.shapePreview = [this, track](QPainter& p) { drawShapePreview(p, *track); };
        }
    }
    QPainter painter(this);
    renderer_.paintFrame(painter, dirty, frame);
}
