/*
 * Draws a page into board-sized layers and paints the view's frames from them. The background and
 * the unselected items other than strokes go into the static layer, strokes into a transparent
 * one, and the composite is the first with the second blended over it. A base keeps both layers
 * for the leading items of the page, so that an undo or a page change redraws only the items after
 * them; bases of pages left are kept for a return. A successful resize comes first, then setPage
 * or showPage, then the render methods, and paintFrame shows the result.
 */
#include "whiteboard/canvas_renderer.h"

#include "whiteboard/board_context.h"
#include "whiteboard/curve_item.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/render_thread.h"
#include "whiteboard/shape_item.h"

#include <QPainter>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace {

bool isStroke(const GraphicsItem* item) { return dynamic_cast<const CurveItem*>(item) != nullptr; }

bool isStatic(const GraphicsItem* item) { return !item->hasFlag(ItemFlag::NO_HISTORY) && !item->isSelected(); }

// The layers with the background under them (static, composite, zoom
// snapshot) are opaque and RGB32, the format of the view's backing store
// and of the export, so that copying them is a plain copy of lines; the
// stroke layers need their alpha channel.
constexpr QImage::Format kOpaqueLayerFormat = QImage::Format_RGB32;
constexpr QImage::Format kInkLayerFormat = QImage::Format_ARGB32_Premultiplied;

// A whole layer copied into another of its size and format.
void copyLayer(QImage& to, const QImage& from)
{
    // The byte count comes from the source alone, so a smaller target would be overrun; resize
    // makes all layers in one size for this reason.
    std::memcpy(to.bits(), from.constBits(), size_t(from.sizeInBytes()));
}

// A painter for layer work: antialiased like every item drawing.
void prepare(QPainter& p) { p.setRenderHint(QPainter::Antialiasing, true); }

// Source mode replaces pixels instead of blending, so transparent ones clear what was there. The
// rectangle is the same on both sides and is meant in board pixels.
void copyRect(QPainter& p, const QRect& r, const QImage& from)
{
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(r, from, r);
    p.restore();
}

// Where an item's drawing can reach, in page units: its turned rectangle
// with the frame's margin (24), grown by its pen's width or half its stamp
// picture, for what a stroke's outline or an arrowhead puts beyond the
// points (half the width and a pixel; an arrowhead 10 beyond its line).
RectF reach(const GraphicsItem* item)
{
    float grow = 0;
    if (const auto* curve = dynamic_cast<const CurveItem*>(item)) {
        const PenStyle pen = curve->pen();
        grow = pen.width;
        // A 128 x 142 stamp picture reaches 142 / 2 + 1 = 72 around its point, whatever smaller
        // width the pen has.
        if (pen.picture)
            grow = std::max(grow, float(std::max(pen.picture->width(), pen.picture->height())) / 2 + 1);
    } else if (const auto* shape = dynamic_cast<const ShapeItem*>(item)) {
        grow = shape->width();
    }
    // The growth applies on both sides: a 100 x 40 frame at (50, 50) grown by 10 becomes 120 x 60
    // at (40, 40).
    const RectF f = item->frameRect();
    return {f.x - grow, f.y - grow, f.width + 2 * grow, f.height + 2 * grow};
}

// Rectangles that only share an edge do not overlap: one that ends at x = 50 and one that starts
// there give false.
bool overlaps(const RectF& a, const RectF& b)
{
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// An empty first rectangle counts as nothing and yields the second, which lets renderAround start
// its sum from a fresh RectF.
RectF united(const RectF& a, const RectF& b)
{
    if (!(a.width > 0) || !(a.height > 0))
        return b;
    const float left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    return {left, top, std::max(a.right(), b.right()) - left, std::max(a.bottom(), b.bottom()) - top};
}

}  // namespace

CanvasRenderer::CanvasRenderer(const BoardContext& context) : context_(context) {}

bool CanvasRenderer::resize(QSize board)
{
    // The same size keeps the layers and the bases kept of other pages.
    if (board == size_ && hasLayers()) {
        // Only the shown page's base is given up, so the next showPage of it draws from the items
        // again.
        base_.valid = false;
        live_.reset();
        return true;
    }
    // Kept bases have the old size and copyLayer could not copy them into the new layers, so they
    // go even when the allocation below fails.
    kept_.clear();
    // A QImage made this way has undefined pixels; a full render has to fill the layers before
    // they are shown.
    auto make = [&board](QImage::Format format) { return QImage(board, format); };
    static_ = make(kOpaqueLayerFormat);
    strokes_ = make(kInkLayerFormat);
    composite_ = make(kOpaqueLayerFormat);
    snapshot_ = make(kOpaqueLayerFormat);
    scratch_ = make(kInkLayerFormat);
    base_ = Base();
    base_.statics = make(kOpaqueLayerFormat);
    base_.strokes = make(kInkLayerFormat);
    if (static_.isNull() || strokes_.isNull() || composite_.isNull() || snapshot_.isNull() || scratch_.isNull() ||
        base_.statics.isNull() || base_.strokes.isNull()) {
        // All layers or none: after one failed allocation the rest are released and the size is
        // cleared, so a later call with the same size tries again.
        static_ = strokes_ = composite_ = snapshot_ = scratch_ = QImage();
        base_ = Base();
        size_ = QSize();
        return false;
    }
    size_ = board;
    live_.reset();
    return true;
}

// Puts the base of the page being left at the front of the kept ones and takes back the base of
// the new page if there is one. The layers still show the old page afterwards; showPage redraws
// them.
void CanvasRenderer::setPage(GraphicsPage* page)
{
    if (page == page_)
        return;
    if (!hasLayers()) {
        page_ = page;
        return;
    }
    // This must run while page_ is still the page being left, because baseUsable compares the base
    // with page_ and reads that page, which therefore must still exist.
    const bool keep = baseUsable();
    Base next;
    // The id is compared as well as the address, since a new page can be allocated where a deleted
    // one was.
    const auto found = std::find_if(kept_.begin(), kept_.end(), [page](const Base& b) {
        return page && b.page == page && b.pageId == page->id();
    });
    if (found != kept_.end()) {
        next = std::move(*found);
        kept_.erase(found);
    }
    if (keep) {
        // Buffers for the page coming: those of the oldest page kept when
        // the bound is reached, else new ones.
        if (next.statics.isNull()) {
            // The list runs from the newest to the oldest, so the back is the one to give up; a
            // base taken out above has already made room, and the list stays within kKeptPages.
            if (kept_.size() >= kKeptPages) {
                next.statics = std::move(kept_.back().statics);
                next.strokes = std::move(kept_.back().strokes);
                kept_.pop_back();
            } else {
                next.statics = QImage(size_, kOpaqueLayerFormat);
                next.strokes = QImage(size_, kInkLayerFormat);
            }
        }
        // If the new buffers could not be allocated, base_ keeps its own for the new page to
        // overwrite, and the page being left loses its base.
        if (!next.statics.isNull() && !next.strokes.isNull()) {
            kept_.insert(kept_.begin(), std::move(base_));
            base_ = std::move(next);
        }
    } else if (!next.statics.isNull()) {
        base_ = std::move(next);
    }
    // Reused or new buffers hold no pixels of this page yet, so the base counts as stale until
    // renderAll fills it.
    if (!page || base_.page != page || base_.pageId != page->id())
        base_.valid = false;
    page_ = page;
}

// Compares addresses without reading the page. The current base is not touched, and setPage may
// add the page left to the kept ones, so for the shown page call setPage with another page first,
// then this.
void CanvasRenderer::forgetPage(const GraphicsPage* page)
{
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(), [page](const Base& b) { return b.page == page; }),
                kept_.end());
}

void CanvasRenderer::showPage(GraphicsPage* page, RectF viewport)
{
    // The page changes before the viewport does: setPage checks the old base against the old
    // viewport, and with the new one already set it could drop a good base.
    setPage(page);
    viewport_ = viewport;
    if (!hasLayers())
        return;
    if (baseUsable())
        restoreBase();
    else
        renderAll(true);
}

// Maps the viewport's centre to the board's centre. On a 1000 x 500 board the viewport (100, 50,
// 500, 250) has its centre at (350, 175) and scale 2, so page point (100, 50) lands at (100 - 350)
// * 2 + 500 = 0 and (50 - 175) * 2 + 250 = 0. An empty viewport gives the identity.
QTransform CanvasRenderer::pageToBoard(QSize board, RectF v)
{
    QTransform t;
    if (!(v.width > 0) || !(v.height > 0))
        return t;
    const PointF c = v.centre();
    t.translate(board.width() / 2.0, board.height() / 2.0);
    t.scale(board.width() / double(v.width), board.height() / double(v.height));
    t.translate(-double(c.x), -double(c.y));
    return t;
}

// Fills in board pixels whatever transform the painter has, so the tiles start at the board's
// corner and do not move with the page. The painter's clip stays in force, which renderArea relies
// on. A picture takes precedence over the colour.
void CanvasRenderer::fillBackground(QPainter& p, QSize board, const BoardContext& context)
{
    p.save();
    p.resetTransform();
    p.setCompositionMode(QPainter::CompositionMode_Source);
    const QRect all(QPoint(0, 0), board);
    if (!context.backgroundPicture.isNull())
        p.fillRect(all, QBrush(context.backgroundPicture));
    else
        p.fillRect(all, QColor::fromRgba(context.backgroundColour));
    p.restore();
}

GraphicsItem* CanvasRenderer::lastItem() const
{
    if (!page_ || page_->items().empty())
        return nullptr;
    return page_->items().back();
}

// Index of the first item in [from, to) that belongs to the layer; SIZE_MAX when there is none or
// no page is set.
size_t CanvasRenderer::firstOfLayer(bool strokes, size_t from, size_t to) const
{
    if (!page_)
        return SIZE_MAX;
    const auto& items = page_->items();
    to = std::min(to, items.size());
    while (from < to && !belongsTo(items[from], strokes))
        ++from;
    return from < to ? from : SIZE_MAX;
}

// Strokes belong to their layer even when selected. Another item that is selected or has
// NO_HISTORY belongs to neither layer.
bool CanvasRenderer::belongsTo(const GraphicsItem* i, bool strokes)
{
    return strokes ? isStroke(i) : !isStroke(i) && isStatic(i);
}

// Draws the layer's items of [from, to) in list order, limited to those reaching into `within` if
// given. The result says that the range holds an item of the layer, even if `within` then excluded
// it.
bool CanvasRenderer::drawRange(QPainter& p, bool strokes, size_t from, size_t to, const RectF* within)
{
    // No hand-off to the pool for a range with nothing of this layer.
    from = firstOfLayer(strokes, from, to);
    if (from == SIZE_MAX)
        return false;
    const auto& items = page_->items();
    to = std::min(to, items.size());
    p.save();
    GraphicsPage::setPageTransform(p, size_, viewport_);
    // The lambda refers to locals and to the painter, which is used again right after, so the work
    // has to be finished when this call returns.
    drawOnPoolThread([&] {
        for (size_t k = from; k < to; ++k) {
            GraphicsItem* i = items[k];
            if (belongsTo(i, strokes) && (!within || overlaps(reach(i), *within)))
                i->draw(p, viewport_);
        }
    });
    p.restore();
    return true;
}

// A selection makes the base stale for good: selected items are moved,
// resized and turned in place, under the same pointers.
bool CanvasRenderer::baseUsable()
{
    if (page_ && page_->hasSelection())
        base_.valid = false;
    // The base's pixels include the background and the viewport's scale and position, so a change
    // in one of them makes it useless. The cache key changes with the picture's contents.
    if (!base_.valid || !page_ || base_.page != page_ || base_.pageId != page_->id() ||
        !(base_.viewport == viewport_) || base_.background != context_.backgroundColour ||
        base_.backgroundPicture != context_.backgroundPicture.cacheKey())
        return false;
    const auto& items = page_->items();
    // The base's items must still open the page's list. With A, B, C in the base, the list A, B,
    // C, D passes, while A, B is too short and A, C, D fails at its second item. Ids guard against
    // a new item at a freed address.
    if (items.size() < base_.items.size())
        return false;
    for (size_t k = 0; k < base_.items.size(); ++k)
        if (items[k] != base_.items[k] || items[k]->id() != base_.ids[k])
            return false;
    return true;
}

void CanvasRenderer::advanceBase()
{
    if (!baseUsable())
        return;
    const size_t count = page_->items().size();
    // The newest kBaseLag items stay out, so undoing them leaves the base usable. With kBaseLag +
    // 3 items and two in the base, just the third is added.
    const size_t to = count > kBaseLag ? count - kBaseLag : 0;
    const size_t from = base_.items.size();
    if (to <= from)
        return;
    QPainter statics(&base_.statics), strokes(&base_.strokes);
    prepare(statics);
    prepare(strokes);
    // Until a first static item enters the base, its static buffer is neither filled nor read;
    // hasStatics tells restoreBase and renderArea to paint the background themselves.
    if (!base_.hasStatics && firstOfLayer(false, from, to) != SIZE_MAX) {
        fillBackground(statics, size_, context_);
        base_.hasStatics = true;
    }
    drawRange(statics, false, from, to);
    drawRange(strokes, true, from, to);
    for (size_t k = from; k < to; ++k) {
        base_.items.push_back(page_->items()[k]);
        base_.ids.push_back(page_->items()[k]->id());
    }
}

void CanvasRenderer::renderStatic(bool full)
{
    if (!hasLayers())
        return;
    QPainter p(&static_);
    prepare(p);
    if (full) {
        ++counts_.staticFull;
        // A full redraw may follow an edit made in place, which baseUsable cannot tell from
        // addresses and ids, so the base is given up.
        base_.valid = false;
        fillBackground(p, size_, context_);
        if (page_)
            drawOnPoolThread([&] { page_->drawItems(size_, p, viewport_, false, false); });
        return;
    }
    // Adds the newest item on top of the layer, so it fits one call per added item; a second call
    // would draw a translucent item twice.
    GraphicsItem* last = lastItem();
    if (!last || isStroke(last) || !isStatic(last))
        return;
    ++counts_.staticIncremental;
    GraphicsPage::setPageTransform(p, size_, viewport_);
    page_->drawIfStatic(last, p, viewport_);
}

void CanvasRenderer::renderStrokes(bool full)
{
    if (!hasLayers())
        return;
    QPainter p(&strokes_);
    prepare(p);
    if (full) {
        ++counts_.strokesFull;
        // Blending a transparent colour would change nothing; Source mode is what clears the old
        // ink.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(strokes_.rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (page_)
            drawOnPoolThread([&] { page_->drawStrokes(size_, p, viewport_); });
        return;
    }
    // Adds the newest stroke to the layer. renderLastItem puts an ordinary stroke into the
    // composite only, so without this call the stroke would vanish at the next blend.
    GraphicsItem* last = lastItem();
    if (!last || !isStroke(last))
        return;
    ++counts_.strokesIncremental;
    page_->drawStrokes(size_, p, viewport_, last);
}

// Overwrites the composite, ink included, so blendStrokes has to follow wherever the page has
// strokes.
void CanvasRenderer::compose()
{
    ++counts_.compositeCopies;
    copyLayer(composite_, static_);
}

void CanvasRenderer::blendStrokes()
{
    ++counts_.strokeBlends;
    QPainter p(&composite_);
    p.drawImage(0, 0, strokes_);
}

void CanvasRenderer::renderAll(bool full)
{
    if (!hasLayers())
        return;
    if (!full) {
        renderLastItem();
        advanceBase();
        return;
    }
    ++counts_.allFull;
    ++counts_.staticFull;
    ++counts_.strokesFull;
    // Both layers up to the base's end, copied into the base, then the rest.
    const size_t count = page_ ? page_->items().size() : 0;
    const size_t cut = count > kBaseLag ? count - kBaseLag : 0;
    bool anyStroke = false, prefixStatics = false;
    {
        // The block ends both painters before copyLayer reads the layers they draw on.
        QPainter statics(&static_), strokes(&strokes_);
        prepare(statics);
        prepare(strokes);
        fillBackground(statics, size_, context_);
        strokes.setCompositionMode(QPainter::CompositionMode_Source);
        strokes.fillRect(strokes_.rect(), Qt::transparent);
        strokes.setCompositionMode(QPainter::CompositionMode_SourceOver);
        prefixStatics = drawRange(statics, false, 0, cut);
        anyStroke = drawRange(strokes, true, 0, cut);
    }
    // With a selection no base is made; the layers themselves are still completed below.
    base_.valid = page_ && !page_->hasSelection();
    if (base_.valid) {
        base_.hasStatics = prefixStatics;
        if (prefixStatics)
            copyLayer(base_.statics, static_);
        copyLayer(base_.strokes, strokes_);
        base_.items.assign(page_->items().begin(), page_->items().begin() + long(cut));
        base_.ids.clear();
        for (const GraphicsItem* i : base_.items)
            base_.ids.push_back(i->id());
        base_.page = page_;
        base_.pageId = page_->id();
        base_.viewport = viewport_;
        base_.background = context_.backgroundColour;
        base_.backgroundPicture = context_.backgroundPicture.cacheKey();
    }
    {
        QPainter statics(&static_), strokes(&strokes_);
        prepare(statics);
        prepare(strokes);
        drawRange(statics, false, cut, count);
        // The drawing stands first in the expression because || would skip it once anyStroke is
        // true.
        anyStroke = drawRange(strokes, true, cut, count) || anyStroke;
    }
    compose();
    // A page without ink leaves the stroke layer clear.
    if (anyStroke)
        blendStrokes();
}

void CanvasRenderer::renderLastItem()
{
    GraphicsItem* last = lastItem();
    if (!last)
        return;
    // An eraser stroke takes ink out of the stroke layer. The composite has ink and background
    // already merged, so it is rebuilt from the two layers.
    if (last->hasFlag(ItemFlag::ERASER_STROKE)) {
        compose();
        QPainter p(&strokes_);
        prepare(p);
        page_->drawStrokes(size_, p, viewport_, last);
        p.end();
        blendStrokes();
    } else if (!isStatic(last)) {
        return;
    } else if (isStroke(last)) {
        // The newest stroke lies above all other ink, so drawing it straight onto the composite
        // saves blending a whole layer.
        ++counts_.directDraws;
        QPainter p(&composite_);
        prepare(p);
        GraphicsPage::setPageTransform(p, size_, viewport_);
        last->draw(p, viewport_);
    } else {
        // The new item is in the static layer already (renderStatic); the
        // ink goes back over it.
        compose();
        blendStrokes();
    }
}

// For changes that leave the ink alone: the stroke layer is blended again as it stands and must be
// up to date.
void CanvasRenderer::refreshComposite()
{
    if (!hasLayers())
        return;
    renderStatic(true);
    compose();
    blendStrokes();
}

// Redraws around the items that differ between the list before the change and the page's list now.
// Removed items are still read for their reach, so they must not be destroyed before this call.
void CanvasRenderer::renderChange(const std::vector<GraphicsItem*>& before)
{
    if (!hasLayers())
        return;
    static const std::vector<GraphicsItem*> none;
    const std::vector<GraphicsItem*>& after = page_ ? page_->items() : none;
    if (page_ && page_->hasSelection()) {
        renderAll(true);
        return;
    }
    // The usual undo and redo: one list is the other with items at its end.
    const auto& shorter = before.size() < after.size() ? before : after;
    const auto& longer = before.size() < after.size() ? after : before;
    std::vector<const GraphicsItem*> changed;
    // Before A, B, C and after A, B gives C as changed. Equal lists give nothing and no drawing,
    // so an item altered in place goes unnoticed here.
    if (std::equal(shorter.begin(), shorter.end(), longer.begin())) {
        changed.assign(longer.begin() + long(shorter.size()), longer.end());
    } else {
        // Any other change: the items of one list only; the others must
        // keep their order, or everything is redrawn.
        const std::unordered_set<const GraphicsItem*> inBefore(before.begin(), before.end());
        const std::unordered_set<const GraphicsItem*> inAfter(after.begin(), after.end());
        // Before A, B, C, D and after A, C, D, E keeps A, C, D in order, and B and E are changed.
        // A, B turned into B, A has the same items in another order and is redrawn in full.
        std::vector<const GraphicsItem*> keptBefore, keptAfter;
        for (const GraphicsItem* i : before)
            (inAfter.count(i) ? keptBefore : changed).push_back(i);
        for (const GraphicsItem* i : after)
            if (inBefore.count(i))
                keptAfter.push_back(i);
            else
                changed.push_back(i);
        if (keptBefore != keptAfter) {
            renderAll(true);
            return;
        }
    }
    renderAround(changed);
}

// One rectangle covers all the items, so two small ones in opposite corners can lead to a redraw
// of the whole board.
void CanvasRenderer::renderAround(const std::vector<const GraphicsItem*>& items)
{
    RectF area;
    for (const GraphicsItem* i : items)
        area = united(area, reach(i));
    if (!items.empty())
        renderArea(area);
}

// Rebuilds all three layers from the base and the items after it. The caller must have had true
// from baseUsable just before, as nothing is checked here.
void CanvasRenderer::restoreBase()
{
    ++counts_.baseRestores;
    const size_t count = page_ ? page_->items().size() : 0;
    copyLayer(strokes_, base_.strokes);
    if (base_.hasStatics)
        copyLayer(static_, base_.statics);
    {
        QPainter statics(&static_), strokes(&strokes_);
        prepare(statics);
        prepare(strokes);
        if (!base_.hasStatics)
            fillBackground(statics, size_, context_);
        drawRange(statics, false, base_.items.size(), count);
        drawRange(strokes, true, base_.items.size(), count);
    }
    compose();
    blendStrokes();
    // Comes last because the drawing above counts from the base's old end; moving that end on
    // leaves less to draw next time.
    advanceBase();
}

void CanvasRenderer::renderArea(RectF area)
{
    if (!hasLayers())
        return;
    const bool fromBase = baseUsable();
    const size_t count = page_ ? page_->items().size() : 0;
    const QTransform toBoard = pageToBoard();
    // Rounded outwards, with 2 pixels more for antialiased edges: a mapped span of 10.4 to 20.2
    // becomes 10 to 21, then 8 to 23, before it is cut to the board.
    const QRect pixels = toBoard.mapRect(QRectF(area.x, area.y, area.width, area.height)).toAlignedRect()
                                 .adjusted(-2, -2, 2, 2) & QRect(QPoint(0, 0), size_);
    if (pixels.isEmpty())
        return;
    // Beyond half the board the whole layers are redone. On 1920 x 1080 (2073600 pixels) an area
    // of 1000 x 1000 is still patched, one of 1100 x 1000 is not.
    if (int64_t(pixels.width()) * pixels.height() * 2 > int64_t(size_.width()) * size_.height()) {
        if (!fromBase) {
            renderAll(true);
            return;
        }
        restoreBase();
        return;
    }
    ++counts_.areaRenders;
    // The page area that the clipped pixels show, for choosing the items;
    // from the base, only the items after it.
    const QRectF shown = toBoard.inverted().mapRect(QRectF(pixels));
    const RectF within(float(shown.x()), float(shown.y()), float(shown.width()), float(shown.height()));
    const size_t from = fromBase ? base_.items.size() : 0;
    {
        QPainter p(&static_);
        prepare(p);
        if (fromBase && base_.hasStatics) {
            copyRect(p, pixels, base_.statics);
        } else {
            p.setClipRect(pixels);
            fillBackground(p, size_, context_);
        }
        // Without the clip, items that stick out of the area would be drawn a second time over
        // their own pixels outside it.
        p.setClipRect(pixels);
        drawRange(p, false, from, count, &within);
    }
    {
        QPainter p(&strokes_);
        prepare(p);
        if (fromBase) {
            copyRect(p, pixels, base_.strokes);
        } else {
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(pixels, Qt::transparent);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        p.setClipRect(pixels);
        drawRange(p, true, from, count, &within);
    }
    // The composite is patched last, from the two finished layers and within the same pixels.
    QPainter p(&composite_);
    copyRect(p, pixels, static_);
    p.drawImage(pixels.topLeft(), strokes_, pixels);
}

void CanvasRenderer::makeZoomSnapshot()
{
    if (!hasLayers())
        return;
    const float W = float(size_.width()), H = float(size_.height());
    // With one page unit per pixel the composite already is the picture wanted.
    if (viewport_.width == W && viewport_.height == H) {
        copyLayer(snapshot_, composite_);
        snapshotRect_ = viewport_;
        return;
    }
    const PointF c = viewport_.centre();
    // Otherwise the page is drawn at scale 1 around the viewport's centre: for a centre of (500,
    // 400) on a 1920 x 1080 board the snapshot starts at (-460, -140).
    const RectF atOne(c.x - W / 2, c.y - H / 2, W, H);
    QPainter p(&snapshot_);
    prepare(p);
    fillBackground(p, size_, context_);
    QPainter s(&scratch_);
    prepare(s);
    s.setCompositionMode(QPainter::CompositionMode_Source);
    s.fillRect(scratch_.rect(), Qt::transparent);
    s.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (page_) {
        drawOnPoolThread([&] {
            page_->drawItems(size_, p, atOne, false, false);
            page_->drawStrokes(size_, s, atOne);
        });
    }
    s.end();
    p.drawImage(0, 0, scratch_);
    snapshotRect_ = atOne;
}

void CanvasRenderer::paintFrame(QPainter& painter, const QRect& dirty, const FrameState& frame)
{
    if (!hasLayers())
        return;
    const QRect area = dirty & composite_.rect();
    if (area.isEmpty())
        return;
    painter.save();
    // Intersecting keeps a clip that the caller has already set.
    painter.setClipRect(area, Qt::IntersectClip);
    switch (frame.mode) {
    case FrameMode::Eraser: paintEraser(painter, area, frame); break;
    case FrameMode::Pan: paintPan(painter, area, frame); break;
    case FrameMode::Zoom: paintZoom(painter, area, frame); break;
    case FrameMode::Normal: paintNormal(painter, area, frame); break;
    }
    painter.restore();
}

// The strokes are taken from the stroke layer as it is now, so the preview
// always shows the current page's ink.
void CanvasRenderer::paintEraser(QPainter& painter, const QRect& area, const FrameState& frame)
{
    copyRect(painter, area, static_);
    const bool hasPath = frame.eraserPoints && !frame.eraserPoints->empty();
    {
        // The eraser path is tried out on a copy, so the stroke layer keeps its ink until the
        // stroke becomes an item.
        QPainter s(&scratch_);
        copyRect(s, area, strokes_);
        if (hasPath) {
            prepare(s);
            s.setClipRect(area);
            s.setTransform(pageToBoard());
            const PenStyle eraser{PEN_ERASER, 0, frame.eraserWidth, nullptr};
            CurveItem::drawStroke(eraser, *frame.eraserPoints, {}, {}, false, s);
        }
    }
    painter.drawImage(area, scratch_, area);
    if (!hasPath)
        return;
    painter.save();
    prepare(painter);
    // Combined with the painter's own transform here, whereas the scratch painter above has none
    // to keep.
    painter.setTransform(pageToBoard(), true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0xFFFFFFFF));
    const PointF at = frame.eraserPoints->back();
    // The width is cut to whole units first: 25.7 gives 25 and a radius of 12.5.
    const double radius = int(frame.eraserWidth) / 2.0;
    painter.drawEllipse(QPointF(at.x, at.y), radius, radius);
    painter.restore();
}

void CanvasRenderer::paintPan(QPainter& painter, const QRect& area, const FrameState& frame)
{
    painter.fillRect(area, QColor::fromRgba(context_.backgroundColour));
    if (!(viewport_.width > 0) || !(viewport_.height > 0))
        return;
    const RectF& g = frame.gestureViewport;
    // The composite is shifted, not redrawn. With the gesture's viewport at x = 100, the current
    // one at 150 and 960 units across 1920 pixels, it moves by (100 - 150) * 2 = -100 pixels; the
    // strip laid bare shows the plain colour.
    const double dx = (g.x - viewport_.x) * size_.width() / double(viewport_.width);
    const double dy = (g.y - viewport_.y) * size_.height() / double(viewport_.height);
    painter.drawImage(QPointF(dx, dy), composite_);
}

// The visible page rectangle is the one the gesture's end will make (the
// pinch centre keeps its place), looked up in the page rectangle the
// snapshot covers; so the preview starts exactly where the view was, at any
// zoom and any pinch centre.
void CanvasRenderer::paintZoom(QPainter& painter, const QRect& area, const FrameState& frame)
{
    painter.fillRect(area, QColor::fromRgba(context_.backgroundColour));
    const RectF& g = frame.gestureViewport;
    const RectF& snap = snapshotRect_;
    if (!(frame.zoom > 0) || !(g.width > 0) || !(g.height > 0) || !(snap.width > 0) || !(snap.height > 0))
        return;
    const double W = size_.width(), H = size_.height();
    const PointF pc = frame.pinchCentre;
    const double w = W / frame.zoom, h = H / frame.zoom;
    // The pinch centre keeps its share of the width. With W = 1000, zoom 2, a gesture viewport
    // from 0 to 1000 and the centre at 400, w is 500 and x = 400 - 400 * 500 / 1000 = 200, so the
    // centre is at 40 percent before and after.
    const double x = pc.x - (pc.x - g.x) * w / g.width;
    const double y = pc.y - (pc.y - g.y) * h / g.height;
    const double kx = W / snap.width, ky = H / snap.height;  // snapshot pixels per page unit
    const QRectF source((x - snap.x) * kx, (y - snap.y) * ky, w * kx, h * ky);
    const QRectF inside = source & QRectF(snapshot_.rect());
    if (inside.isEmpty())
        return;
    // When zooming out, the source can exceed the snapshot, and the target shrinks to match. A
    // source from -500 to 1500 on a 1000 pixel snapshot and board gives a scale of 0.5 and a
    // target from 250 to 750; the rest stays background.
    const double sx = W / source.width(), sy = H / source.height();
    const QRectF target((inside.x() - source.x()) * sx, (inside.y() - source.y()) * sy, inside.width() * sx,
                        inside.height() * sy);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, snapshot_, inside);
}

void CanvasRenderer::paintNormal(QPainter& painter, const QRect& area, const FrameState& frame)
{
    copyRect(painter, area, composite_);
    prepare(painter);
    if (frame.liveStroke)
        live_.paint(painter, area, *frame.liveStroke);
    if (frame.shapePreview) {
        painter.save();
        // Combined with the painter's transform, so the preview callback draws in page
        // coordinates.
        painter.setTransform(pageToBoard(), true);
        frame.shapePreview(painter);
        painter.restore();
    }
    if (page_) {
        // Drawn last, so these items lie above the live stroke and the preview.
        page_->drawItems(size_, painter, viewport_, true, false);
        page_->drawItems(size_, painter, viewport_, true, true);
    }
}

// Uses only the page's own context and local images, so the page need not be the one shown and the
// cached layers stay as they are. A failed allocation gives a null image.
QImage CanvasRenderer::renderPageBitmap(GraphicsPage& page, RectF viewport)
{
    const QSize board = page.context().boardSize();
    QImage out(board, QImage::Format_RGB32);
    QImage strokes(board, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull() || strokes.isNull())
        return {};
    strokes.fill(Qt::transparent);
    {
        QPainter p(&out);
        prepare(p);
        fillBackground(p, board, page.context());
        QPainter s(&strokes);
        prepare(s);
        drawOnPoolThread([&] {
            page.drawItems(board, p, viewport, false, false);
            // Strokes get a transparent image of their own, so that erasing removes ink but not
            // the background or the items in `out`.
            page.drawItems(board, s, viewport, false, true);
        });
        // The stroke painter has to end before its image is read for the blend.
        s.end();
        p.drawImage(0, 0, strokes);
    }
    return out;
}
