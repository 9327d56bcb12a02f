// The canvas view's tools, pointer tracks, palm erasing, gesture responses
// and timers. UI thread.
#include "whiteboard/graphics_view.h"

#include "whiteboard/canvas_messages.h"
#include "whiteboard/curve_item.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/shape_item.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Counted from the last press of the primary contact: a contact that grows to palm size later than
// this keeps drawing.
constexpr int64_t kPalmWindowMs = 300;
// Pixels. The contacts of a batch must lie within a box smaller than this both ways, so widely
// spread fingers are not taken for a palm.
constexpr int kPalmSpread = 200;
constexpr int32_t kPalmWidth = 6400, kPalmHeight = 5000;  // 1/100 px
// Palm erasing goes on this long after a release leaves no tracks, and a new contact in that time
// stops the timer, so a palm that lifts briefly continues the same path.
constexpr int kPalmEndMs = 200;
constexpr int64_t kBlinkMs = 4000;

// Starts from the first point, not from zero, so a path far from the origin gets a tight box. One
// point gives a box of zero size, no points an empty rectangle.
RectF boundingBox(const std::vector<PointF>& pts)
{
    if (pts.empty())
        return {};
    float x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
    for (const PointF& p : pts) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

void GraphicsView::setTool(int32_t tool, bool redraw)
{
    if (tool == tool_)
        return;
    tool_ = tool;
    // A deselected item goes back into the static layer, drawn there where
    // it reaches; nothing else in the layers depends on the tool.
    std::vector<const GraphicsItem*> wereSelected;
    // Collected before deselectAll, as afterwards nothing would tell which items have to be drawn
    // back into the static layer.
    if (page_) {
        for (const GraphicsItem* i : page_->items())
            if (i->isSelected())
                wereSelected.push_back(i);
        page_->deselectAll();
    }
    renderer_.renderAround(wereSelected);
    if (tool == TOOL_ERASER) {
        // Half of the 144 base width, so 72. Palm erasing sets its own factor after calling
        // setTool, since this line would overwrite an earlier one.
        eraserFactor_ = 0.5f;
        startEraser();
    }
    if (redraw)
        update();
    postToParent(UM_TOOL_CHANGED);
}

// Reads eraserPoints_ but leaves them in place: the callers clear them afterwards, or the next
// path would start with the old points.
void GraphicsView::commitEraser()
{
    if (!page_)
        return;
    auto stroke = std::make_unique<CurveItem>(boundingBox(eraserPoints_), page_);
    // The top byte is forced to FF, so a translucent pen colour such as 0x80112233 becomes
    // 0xFF112233 and the eraser stroke is opaque.
    stroke->setPen(PEN_ERASER, pen_.colour | 0xFF000000u, eraserFactor_ * eraserBaseWidth_, pen_.picture);
    stroke->setPointsFromPage(eraserPoints_);
    page_->addItem(std::move(stroke));
    postToParent(UM_REFRESH_TOOLBAR);
}

void GraphicsView::stopBlink()
{
    if (page_)
        page_->removeBlinkingStroke();
    blinkTimer_->stop();
    update();
}

void GraphicsView::mouseDown(QPoint at)
{
    // A finger promoted to track 0 comes through here too, after its batch went through
    // onTouchInputs, so palm mode set by that batch already keeps it from drawing.
    if (palmMode_ || zooming_ || panning_)
        return;
    auto m = std::make_shared<TouchMotion>();
    m->id = 0;
    m->startTime = now();
    m->start = m->current = at;
    m->points = {boardToPage(at)};
    motions_[0] = m;
    renderer_.liveStroke().reset();
    touchDown(m);
    update();
}

void GraphicsView::mouseMove(QPoint at)
{
    // panning_ is not tested here or in mouseUp: a drag with the pan tool sets it itself in
    // touchDown, and its moves and release must still get through.
    if (palmMode_ || zooming_)
        return;
    const auto m = motion(0);
    if (!m)
        return;
    const PointF p = boardToPage(at);
    // A repeated page point is dropped but `current` still advances, which the pan tool relies on:
    // as the viewport follows the pointer, the page point under it can stay the same.
    if (m->points.empty() || !(m->points.back() == p))
        m->points.push_back(p);
    m->current = at;
    touchMove(m);
    if (tool_ == TOOL_PEN)
        liveStrokeChanged();
    else
        update();
}

void GraphicsView::mouseUp(QPoint at)
{
    if (palmMode_ || zooming_)
        return;
    if (const auto m = motion(0)) {
        // Added even when it equals the last point, so the tools find the release position at the
        // back; a plain tap ends with two points.
        m->points.push_back(boardToPage(at));
        m->current = at;
        m->active = false;
        touchUp(m);
    }
    std::erase_if(motions_, [](const auto& entry) { return !entry.second->active; });
    update();
}

void GraphicsView::doubleClick()
{
    // The second press starts no track, and the first release removed track 0, so the release that
    // follows adds nothing to the page.
    resetViewport();
    if (tool_ == TOOL_PEN && pen_.kind == PEN_TAPERED && page_)
        page_->undo();  // the dot of the first click
    renderer_.renderAll(true);
    update();
}

// The grabbed item goes on top and the others keep their order, so an eraser
// stroke stays above the ink it erased.
void GraphicsView::selectDown(PointF p)
{
    if (!page_)
        return;
    // Taken as a copy, so that handlers called in the loops below can't disturb the iteration by
    // changing the page's list.
    const GraphicsPage::ItemList items = page_->items();
    GraphicsItem* grabbed = nullptr;
    // An item already selected gets the press first, even where an unselected one lies over it;
    // without this pass a press meant for the selection could go to another item.
    for (auto it = items.rbegin(); it != items.rend() && !grabbed; ++it) {
        GraphicsItem* i = *it;
        if (i->isSelectedUnlocked() && i->hitTest(i->pageToLocal(p), p) != HIT_NONE) {
            i->pointerDown(i->pageToLocal(p), p);
            grabbed = i;
        }
    }
    if (!grabbed) {
        // No selected item was hit, so the items handle the press themselves, last in the list
        // first, and the first one found selected and unlocked is the grabbed one.
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            (*it)->pointerDown((*it)->pageToLocal(p), p);
            if (!grabbed && (*it)->isSelectedUnlocked())
                grabbed = *it;
        }
    }
    // Deselects the items that come before the grabbed one in the list. With A, B, C and B
    // grabbed, C is passed over, B sets the flag and A is deselected. With nothing grabbed the
    // flag stays false.
    bool below = false;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (below)
            (*it)->setSelected(false);
        below = below || *it == grabbed;
    }
    if (grabbed)
        page_->raiseItem(grabbed->id());
    renderer_.refreshComposite();
}

void GraphicsView::touchDown(const std::shared_ptr<TouchMotion>& m)
{
    const PointF p = m->points.back();
    switch (tool_) {
    case TOOL_SELECT:
        selectDown(p);
        break;
    case TOOL_PEN:
        // Ends the blink of the previous stroke, so its timer and phase are free for the one now
        // being drawn.
        if (pen_.kind == PEN_BLINKING)
            stopBlink();
        m->anchors.push_back(p);
        // The outline starts at the pointer-down point, so the live tip is
        // the pointer and the first stamp lies where the pen went down.
        updateOutline(*m);
        break;
    case TOOL_SHAPE:
        m->anchors.push_back(p);
        break;
    case TOOL_PAN:
        // Moves are computed from this saved viewport and the whole pointer distance, not step by
        // step, so rounding does not add up.
        gestureViewport_ = viewport();
        renderer_.renderAll(true);
        panning_ = true;
        break;
    case TOOL_ERASER:
        eraserPoints_.push_back(p);
        break;
    default:
        break;
    }
}

void GraphicsView::touchMove(const std::shared_ptr<TouchMotion>& m)
{
    const PointF p = m->points.back();
    switch (tool_) {
    case TOOL_SELECT:
        // Items outside the drag get the call too; whether it concerns them is left to the item.
        // The list is copied in case a handler changes it.
        if (page_)
            for (GraphicsItem* i : GraphicsPage::ItemList(page_->items()))
                i->dragTo(i->pageToLocal(p), p, 1);
        break;
    case TOOL_PEN:
        updateOutline(*m);
        break;
    case TOOL_PAN: {
        RectF v = viewport();
        // The viewport moves against the pointer so the page follows it: from x = -960, a drag 30
        // pixels right gives -990.
        v.x = gestureViewport_.x - float(m->current.x() - m->start.x());
        v.y = gestureViewport_.y - float(m->current.y() - m->start.y());
        storeViewport(v);
        break;
    }
    case TOOL_ERASER:
        eraserPoints_.push_back(p);
        break;
    default:
        break;
    }
}

// The outline takes in each new point once. A move that added no point (the
// pointer stayed on the same page point) would otherwise append the tip
// again: the outline would grow past the points, with entries that are never
// tapered, and the live tail would grow with them.
void GraphicsView::updateOutline(TouchMotion& m)
{
    if (m.points.size() <= m.outlined)
        return;
    m.outlined = m.points.size();
    CurveItem::updateOutlineTail(pen_.kind, pen_.width, pen_.picture, m.points, m.left, m.right);
}

void GraphicsView::penUp(TouchMotion& m)
{
    // Takes in the release point first, because a stamp stroke is built from the outline list
    // `left` and would otherwise lack its end.
    updateOutline(m);
    if (m.points.empty() || !page_)
        return;
    const std::vector<PointF>& pts = pen_.kind == PEN_STAMP ? m.left : m.points;
    auto stroke = std::make_unique<CurveItem>(boundingBox(pts), page_);
    stroke->setPen(pen_.kind, pen_.colour, pen_.width, pen_.picture);
    stroke->setPointsFromPage(pts);
    if (pen_.kind == PEN_BLINKING) {
        // Set before the item is added, so the page already sees the flag when it takes the
        // stroke.
        stroke->addFlags(ItemFlag::NO_HISTORY);
        blinkStart_ = now();
        blinkPhase_ = 0;
        blinkTimer_->start();
        // Not drawn into a layer, because the stroke's opacity changes with the blink steps and it
        // is removed again by stopBlink.
        addItemAndRender(std::move(stroke), false);
    } else {
        addItemAndRender(std::move(stroke), true);
    }
}

void GraphicsView::addShapeFromAnchors(const TouchMotion& m)
{
    if (!page_ || m.anchors.size() < 2)
        return;
    // The first anchor comes from touchDown and the last from touchUp; the points between them in
    // the track play no part.
    const ShapeItem::DragShape shape = ShapeItem::fromDrag(shapeStyle_.kind, m.anchors.front(), m.anchors.back());
    if (shape.tooSmall())
        return;
    auto item = std::make_unique<ShapeItem>(shape.rect, page_);
    item->setStyle(shapeStyle_);
    item->setPointsFromPage(shape.points);
    addItemAndRender(std::move(item), true);
}

void GraphicsView::touchUp(const std::shared_ptr<TouchMotion>& m)
{
    const PointF p = m->points.back();
    switch (tool_) {
    case TOOL_SELECT:
        if (page_)
            for (GraphicsItem* i : GraphicsPage::ItemList(page_->items()))
                i->pointerUp(i->pageToLocal(p), p);
        renderer_.refreshComposite();
        break;
    case TOOL_PEN:
        penUp(*m);
        break;
    case TOOL_SHAPE:
        m->anchors.push_back(p);
        if (m->anchors.size() >= 2)
            addShapeFromAnchors(*m);
        break;
    case TOOL_PAN:
        panning_ = false;
        // The layers were last rendered for the viewport at the press, so they are made anew for
        // where the drag ended.
        renderer_.renderAll(true);
        break;
    case TOOL_ERASER:
        eraserPoints_.push_back(p);
        commitEraser();
        // Only after commitEraser has read the path. touchDown appends to this list, so leftovers
        // would be joined to the next stroke.
        eraserPoints_.clear();
        renderer_.renderAll(false);
        break;
    default:
        break;
    }
}

void GraphicsView::onTouchInputs(const std::vector<TouchInput>& inputs)
{
    loadHandCursor();
    if (!page_ || inputs.empty())
        return;
    int minX = inputs[0].x / 100, maxX = minX, minY = inputs[0].y / 100, maxY = minY;
    for (const TouchInput& in : inputs) {
        minX = std::min(minX, in.x / 100), maxX = std::max(maxX, in.x / 100);
        minY = std::min(minY, in.y / 100), maxY = std::max(maxY, in.y / 100);
    }
    // The middle of the box around the batch's contacts, not their average: contacts at x 300, 310
    // and 420 give 360. Palm erasing follows this point.
    const QPoint centre((minX + maxX) / 2, (minY + maxY) / 2);
    bool ended = false;
    for (const TouchInput& in : inputs) {
        const QPoint at(in.x / 100, in.y / 100);
        const PointF p = boardToPage(at);
        if (in.flags & TOUCH_DOWN) {
            if (in.flags & TOUCH_PRIMARY)
                primaryDownTime_ = now();
            palmTimer_->stop();
            auto m = std::make_shared<TouchMotion>();
            m->id = in.id;
            m->startTime = now();
            m->start = m->current = at;
            m->points = {p};
            motions_[in.id] = m;
        } else if (in.flags & TOUCH_UP) {
            if (const auto m = motion(in.id)) {
                m->points.push_back(p);
                m->current = at;
                m->active = false;
            }
            ended = true;
        } else if (in.flags & TOUCH_MOVE) {
            if (const auto m = motion(in.id); m && !m->points.empty()) {
                m->current = at;
                if (!(m->points.back() == p))
                    m->points.push_back(p);
            }
        }
        // Tested on each input of the batch, moves included, as a palm often lands with a small
        // contact that then spreads. A contact of 70 x 55 pixels (7000 x 5500) passes; one of 70 x
        // 45 does not.
        if (!palmMode_ && maxX - minX < kPalmSpread && maxY - minY < kPalmSpread &&
            now() - primaryDownTime_ < kPalmWindowMs && in.hasContactArea && in.cx > kPalmWidth &&
            in.cy > kPalmHeight) {
            // A gesture under way is ended first, while its end can still
            // take effect (in palm mode it would do nothing and leave the
            // canvas zooming or panning).
            if (zooming_ || panning_)
                detector_.reset();
            // Drops track 0 as well, so the ink the primary contact had begun never becomes a
            // stroke.
            motions_.clear();
            palmMode_ = true;
            eraserPoints_ = {boardToPage(centre)};
            setTool(TOOL_ERASER, false);
            detector_.reset();
            const int width = in.cx / 100;
            // Must follow setTool, which resets the factor to 0.5. A contact 150 pixels wide
            // erases at 1.5 x 144 = 216, one of 100 at 144 and one of 70 at 72.
            eraserFactor_ = width > 140 ? 1.5f : width > 80 ? 1.0f : 0.5f;
            update();
        }
    }
    if (ended) {
        std::erase_if(motions_, [](const auto& entry) { return !entry.second->active; });
        if (motions_.empty()) {
            if (!palmMode_) {
                detector_.onTouchInputs(inputs.data(), int(inputs.size()));
                return;
            }
            palmTimer_->start(kPalmEndMs);
        }
    }
    if (palmMode_) {
        eraserPoints_.push_back(boardToPage(centre));
        update();
    }
    // Fed in palm mode too, where the gesture handlers return at once.
    detector_.onTouchInputs(inputs.data(), int(inputs.size()));
}

void GraphicsView::palmEnded()
{
    palmTimer_->stop();
    // Commit first, while the path is still there; the render comes last because commitEraser
    // leaves it to its caller. The tool becomes the pen, whatever it was before the palm.
    commitEraser();
    palmMode_ = false;
    eraserPoints_.clear();
    setTool(TOOL_PEN, false);
    renderer_.renderAll(false);
    update();
}

void GraphicsView::blinkTick()
{
    const int64_t elapsed = now() - blinkStart_;
    // Past the 4 seconds the blink runs on until the phase reaches 180 degrees, where the opacity
    // is 0, so the stroke disappears while invisible instead of being cut off.
    if (elapsed <= kBlinkMs || blinkPhase_ % 360 != 180) {
        blinkPhase_ += 10;
        // A cosine wave from 255 down to 0 and back: phase 0 gives 255, 90 gives 127, 180 gives 0.
        // At 10 degrees a tick, one blink takes 36 ticks.
        if (page_)
            page_->setBlinkAlpha(int((std::cos(blinkPhase_ * kItemPi / 180) + 1) * 0.5 * 255));
        update();
    } else {
        stopBlink();
    }
}

void GraphicsView::onPinch(bool zoomIn, PointF centre)
{
    if (palmMode_)
        return;
    if (!zooming_) {
        zooming_ = true;
        // The stroke the first finger began is abandoned; its later moves and release find no
        // track.
        motions_.erase(0);
        gestureViewport_ = viewport();
        if (page_ && page_->hasSelection()) {
            page_->deselectAll();
            renderer_.refreshComposite();
        }
        // Kept as a page point, as onGestureEnd needs the place on the page that must stay put.
        // The viewport itself does not change until then; only zoom_ does.
        pinchCentre_ = boardToPage(QPoint(int(centre.x), int(centre.y)));
        // Continues from the zoom now shown: a 1920 pixel board with a viewport 1280 wide starts
        // at 1.5.
        zoom_ = float(context_.boardSize().width()) / viewport().width;
        renderer_.makeZoomSnapshot();
    }
    zoom_ = std::clamp(zoom_ + (zoomIn ? 0.05f : -0.05f), 1.0f, 2.0f);
    update();
}

void GraphicsView::onTwoFingerPan(PointF start, PointF current)
{
    if (palmMode_)
        return;
    if (!panning_) {
        panning_ = true;
        if (page_ && page_->hasSelection()) {
            page_->deselectAll();
            renderer_.refreshComposite();
        }
        setTool(TOOL_PAN, false);
        gestureViewport_ = viewport();
        // Left in place, track 0 would pan as well under the pan tool, and its release would clear
        // panning_ in the middle of the gesture.
        motions_.erase(0);
    }
    const QSize board = context_.boardSize();
    RectF v = viewport();
    // Board pixels are scaled to page units: with 960 units shown on 1920 pixels, 100 pixels of
    // finger travel move the page by 50.
    v.x = gestureViewport_.x - (current.x - start.x) * v.width / float(board.width());
    v.y = gestureViewport_.y - (current.y - start.y) * v.height / float(board.height());
    storeViewport(v);
    update();
}

void GraphicsView::onGestureEnd()
{
    if (palmMode_)
        return;
    // Read before the flags are cleared below; without a zoom or pan the viewport is unchanged and
    // the full render is skipped.
    const bool moved = zooming_ || panning_;
    if (zooming_) {
        const QSize board = context_.boardSize();
        const float w = float(board.width()) / zoom_, h = float(board.height()) / zoom_;
        const RectF& g = gestureViewport_;
        // Keeps the pinch centre at the same fraction of the viewport. From x = -960, width 1920
        // and centre 0, zoom 2 gives width 960 and x = 0 - 960 * 960 / 1920 = -480, so the centre
        // is still halfway across.
        storeViewport(RectF(pinchCentre_.x - (pinchCentre_.x - g.x) * w / g.width,
                            pinchCentre_.y - (pinchCentre_.y - g.y) * h / g.height, w, h));
    }
    zooming_ = panning_ = false;
    if (tool_ != TOOL_PEN) {
        tool_ = TOOL_PEN;
        if (page_)
            page_->deselectAll();
        postToParent(UM_TOOL_CHANGED);
    }
    if (moved)
        renderer_.renderAll(true);
    update();
}
