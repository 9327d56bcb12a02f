/*
 * Keeps a page's items twice: items_ lists what is shown, in draw order, and itemsById_ owns
 * everything added. Removing, clearing or undoing changes only the list, because older snapshots
 * still point at the items; while the page lives, clearAll alone deletes them. addItem, removeItem
 * and clearPage record the new list, and undo and redo put a recorded one back. Snapshots hold
 * pointers, not geometry, so moves, turns and layout are not undone.
 */
#include "whiteboard/graphics_page.h"

#include "whiteboard/board_context.h"
#include "whiteboard/curve_item.h"
#include "whiteboard/image_item.h"

#include <QPainter>
#include "platform/window_message.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

constexpr int kGap = 32;
// Cells smaller than an item's smallest side would give pictures that can
// neither be seen nor grabbed.
constexpr int kMinCell = 32;

}  // namespace

GraphicsPage::GraphicsPage(BoardContext* context) : context_(context)
{
    static std::atomic<uint64_t> next{1};
    id_ = next++;
}

// Defined here because deleting the owned items needs the full item type, which the header only
// declares.
GraphicsPage::~GraphicsPage() = default;

GraphicsItem* GraphicsPage::ownedItem(int32_t id) const
{
    auto it = itemsById_.find(id);
    return it == itemsById_.end() ? nullptr : it->second.get();
}

GraphicsItem* GraphicsPage::addItem(std::unique_ptr<GraphicsItem> item)
{
    if (!item)
        return nullptr;
    GraphicsItem* raw = item.get();
    items_.push_back(raw);
    itemsById_[raw->id()] = std::move(item);
    if (raw->hasFlag(ItemFlag::NO_HISTORY)) {
        itemsMatchHistory_ = false;
    } else {
        // The flag is passed before it is set: it tells the history whether the list, without the
        // new item, still equalled the current snapshot.
        history_.push(items_, itemsMatchHistory_);
        itemsMatchHistory_ = true;
    }
    return raw;
}

void GraphicsPage::pushSnapshot()
{
    history_.push(items_);
    itemsMatchHistory_ = true;
}

void GraphicsPage::setItems(ItemList items)
{
    items_ = std::move(items);
    itemsMatchHistory_ = true;
}

void GraphicsPage::removeItem(int32_t id)
{
    auto it = std::find_if(items_.begin(), items_.end(), [id](GraphicsItem* i) { return i->id() == id; });
    if (it == items_.end())
        return;
    // Read before erase, which invalidates the iterator. The item itself lives on in itemsById_.
    const bool noHistory = (*it)->hasFlag(ItemFlag::NO_HISTORY);
    items_.erase(it);
    if (noHistory)
        itemsMatchHistory_ = false;
    else
        pushSnapshot();
}

void GraphicsPage::clearPage()
{
    if (items_.empty())
        return;
    if (context_->annotationMode)
        std::erase_if(items_, [](GraphicsItem* i) { return !i->hasFlag(ItemFlag::KEEP_ON_CLEAR); });
    else
        items_.clear();
    pushSnapshot();
}

void GraphicsPage::reset()
{
    history_.reset();
    items_.clear();
    itemsMatchHistory_ = true;
}

void GraphicsPage::clearAll()
{
    // The history and the list hold raw pointers, so both are emptied before the items they point
    // to are deleted. Pointers kept by callers dangle afterwards.
    reset();
    itemsById_.clear();
}

// In annotation mode snapshot 1 is the floor. After clearAll leaves one empty snapshot and a first
// picture is added as snapshot 1, undo cannot take that picture away.
bool GraphicsPage::canUndo() const { return history_.index() > (context_->annotationMode ? 1 : 0); }

bool GraphicsPage::canRedo() const { return history_.index() < history_.count() - 1; }

void GraphicsPage::undo()
{
    if (canUndo())
        setItems(history_.moveTo(history_.index() - 1));
}

void GraphicsPage::redo()
{
    if (canRedo())
        setItems(history_.moveTo(history_.index() + 1));
}

void GraphicsPage::raiseItem(int32_t id)
{
    auto it = std::find_if(items_.begin(), items_.end(), [id](GraphicsItem* i) { return i->id() == id; });
    if (it == items_.end() || it + 1 == items_.end())
        return;
    // Raising B in A, B, C, D gives A, C, D, B. The order may now differ from the snapshot, hence
    // the cleared flag.
    std::rotate(it, it + 1, items_.end());
    itemsMatchHistory_ = false;
}

void GraphicsPage::deselectAll()
{
    for (GraphicsItem* i : items_)
        i->setSelected(false);
}

void GraphicsPage::selectOnly(const GraphicsItem* item)
{
    // A null item deselects everything, and a locked one stays unselected because setSelected
    // refuses it.
    for (GraphicsItem* i : items_)
        i->setSelected(i == item);
}

bool GraphicsPage::hasSelection() const
{
    return std::any_of(items_.begin(), items_.end(), [](GraphicsItem* i) { return i->isSelectedUnlocked(); });
}

void GraphicsPage::rotateSelected(float degrees)
{
    for (GraphicsItem* i : items_) {
        if (i->isSelectedUnlocked()) {
            i->setAngle(i->angle() + degrees);
            return;
        }
    }
}

int32_t GraphicsPage::zoomSelectedImage(bool in)
{
    for (GraphicsItem* i : items_) {
        auto* picture = dynamic_cast<ImageItem*>(i);
        if (picture && picture->isSelectedUnlocked()) {
            picture->zoomBy(in ? 0.1f : -0.1f);
            return picture->id();
        }
    }
    return -1;
}

CurveItem* GraphicsPage::findBlinkingStroke() const
{
    for (GraphicsItem* i : items_) {
        auto* stroke = dynamic_cast<CurveItem*>(i);
        if (stroke && stroke->kind() == PEN_BLINKING && stroke->isVisible())
            return stroke;
    }
    return nullptr;
}

void GraphicsPage::setBlinkAlpha(int alpha)
{
    if (CurveItem* stroke = findBlinkingStroke())
        stroke->setBlinkAlpha(alpha);
}

void GraphicsPage::removeBlinkingStroke()
{
    if (CurveItem* stroke = findBlinkingStroke()) {
        // Hidden first: the page keeps the stroke, and if undo lists it again it is neither drawn
        // nor found by findBlinkingStroke.
        stroke->setVisible(false);
        removeItem(stroke->id());
    }
}

std::vector<ImageItem*> GraphicsPage::collectImages() const
{
    std::vector<ImageItem*> pictures;
    for (GraphicsItem* i : items_)
        if (auto* picture = dynamic_cast<ImageItem*>(i))
            pictures.push_back(picture);
    return pictures;
}

RectF GraphicsPage::boardToPage(RectF board, RectF viewport) const
{
    const QSize size = context_->boardSize();
    // A board without size gets factor 1 instead of a division by zero. With a board 1000 wide and
    // a viewport 500 wide starting at -250, board x = 100 becomes 100 * 0.5 - 250 = -200.
    const float sx = size.width() > 0 ? viewport.width / size.width() : 1;
    const float sy = size.height() > 0 ? viewport.height / size.height() : 1;
    return {board.x * sx + viewport.x, board.y * sy + viewport.y, board.width * sx, board.height * sy};
}

ImageItem* GraphicsPage::layoutImages(std::unique_ptr<ImageItem> newPicture, RectF viewport)
{
    if (!newPicture)
        return nullptr;
    std::vector<ImageItem*> pictures = collectImages();
    pictures.push_back(newPicture.get());
    const int n = int(pictures.size());
    // Finds the smallest square grid that holds n pictures; rows it does not need are then
    // dropped, so 5 pictures get 3 columns and 2 rows.
    int cols = 1;
    while (cols * cols < n)
        ++cols;
    const int rows = (n + cols - 1) / cols;
    const QSize board = context_->boardSize();
    const int cellW = std::max((board.width() - cols * kGap - kGap) / cols, kMinCell);
    // One gap above each row and three below the last: on a board 800 high with 2 rows, cells are
    // (800 - 160) / 2 = 320 high, start at 32 and 384 and end at 704, 96 above the bottom edge.
    const int cellH = std::max((board.height() - (rows + 3) * kGap) / rows, kMinCell);
    for (int i = 0; i < n; ++i) {
        const RectF cell(float((i % cols) * (cellW + kGap) + kGap), float((i / cols) * (cellH + kGap) + kGap),
                         float(cellW), float(cellH));
        pictures[size_t(i)]->fitInto(boardToPage(cell, viewport));
    }
    ImageItem* added = static_cast<ImageItem*>(addItem(std::move(newPicture)));
    selectOnly(added);
    return added;
}

FlyIn GraphicsPage::flyInImage(std::unique_ptr<ImageItem> picture, RectF viewport)
{
    if (!picture)
        return {};
    const QSize board = context_->boardSize();
    const float W = float(board.width()), H = float(board.height());
    // The start rectangle has the target's size and begins where the target ends: on a board 1000
    // x 800 the target covers y from 32 to 704 and the start y from 704 to 1376.
    const RectF target(32, 32, W - 64, H - 128);
    const RectF start(32, H - 96, W - 64, H - 128);
    FlyIn flyIn{picture->id(), boardToPage(start, viewport), boardToPage(target, viewport)};
    picture->fitInto(flyIn.from);
    GraphicsItem* added = addItem(std::move(picture));
    selectOnly(added);
    return flyIn;
}

RectF GraphicsPage::flyInFrame(const FlyIn& f, int i)
{
    const float t = float(i) / (kFlyInFrames - 1);
    // The last frame returns the target itself, so rounding cannot leave the picture beside it.
    // Frame 3 has t = 3 / 15 = 0.2.
    if (i >= kFlyInFrames - 1)
        return f.to;
    return {f.from.x + t * (f.to.x - f.from.x), f.from.y + t * (f.to.y - f.from.y),
            f.from.width + t * (f.to.width - f.from.width), f.from.height + t * (f.to.height - f.from.height)};
}

// Looked up by id, not by address: after clearAll a new picture can occupy the
// memory of the one the animation was started for.
bool GraphicsPage::flyInStep(int32_t id, RectF rect)
{
    for (GraphicsItem* i : items_) {
        if (i->id() != id)
            continue;
        auto* picture = dynamic_cast<ImageItem*>(i);
        if (!picture)
            return false;
        picture->fitInto(rect);
        return true;
    }
    return false;
}

RectF GraphicsPage::viewport() const
{
    if (viewport_.width > 0 && viewport_.height > 0)
        return viewport_;
    return defaultViewport(context_ ? context_->boardSize() : QSize());
}

RectF GraphicsPage::defaultViewport(QSize board)
{
    const int W = board.width(), H = board.height();
    return RectF(float(-(W / 2)), float(-(H / 2)), float(W), float(H));
}

void GraphicsPage::setPageTransform(QPainter& painter, QSize board, RectF viewport)
{
    // An empty or NaN viewport leaves the painter as it is rather than dividing by zero.
    if (!(viewport.width > 0) || !(viewport.height > 0))
        return;
    painter.translate(board.width() / 2.0, board.height() / 2.0);
    painter.scale(board.width() / double(viewport.width), board.height() / double(viewport.height));
}

void GraphicsPage::drawItems(QSize board, QPainter& painter, RectF viewport, bool overlayPass, bool strokesOnly)
{
    painter.save();
    setPageTransform(painter, board, viewport);
    for (GraphicsItem* i : items_) {
        const bool isStroke = dynamic_cast<CurveItem*>(i) != nullptr;
        // An item matches exactly one of the four combinations of the two switches, so a caller
        // that draws all four draws it once. Selecting an item moves it to the overlay pass.
        const bool overlay = i->hasFlag(ItemFlag::NO_HISTORY) || i->isSelected();
        if (isStroke == strokesOnly && overlay == overlayPass)
            i->draw(painter, viewport);
    }
    painter.restore();
}

void GraphicsPage::drawStrokes(QSize board, QPainter& painter, RectF viewport, GraphicsItem* oneStroke)
{
    painter.save();
    setPageTransform(painter, board, viewport);
    // A given stroke is drawn whether or not it is listed, and selection plays no part here,
    // unlike in drawItems.
    if (oneStroke) {
        if (dynamic_cast<CurveItem*>(oneStroke))
            oneStroke->draw(painter, viewport);
    } else {
        for (GraphicsItem* i : items_)
            if (dynamic_cast<CurveItem*>(i))
                i->draw(painter, viewport);
    }
    painter.restore();
}

// Uses the same test as the non-overlay pass of drawItems, but sets no page transform: the painter
// must already carry it.
void GraphicsPage::drawIfStatic(GraphicsItem* item, QPainter& painter, RectF viewport)
{
    if (item && !item->hasFlag(ItemFlag::NO_HISTORY) && !item->isSelected())
        item->draw(painter, viewport);
}

void GraphicsPage::postDeleteItem(int32_t id) const
{
    postWindowMessage(context_->boardWindow, UM_DELETE_ITEM, id, 0);
}
