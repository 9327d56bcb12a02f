/*
 * Shows the board's pages as a scrolling strip of numbered thumbnails that can be selected and
 * deleted. fill builds one entry per page; after that, scrolling, keys and deletion go through
 * refreshView, which renders missing thumbnails, moves the delete buttons and repaints. Painting,
 * hit tests and layout take their positions from stripGeometry, so they agree on where a row is.
 * Selections and deletions are posted to the board as UM_PAGE_SELECT, while the pane updates only
 * its own entries. Entries hold plain page pointers, so forgetPages or a new fill has to come
 * before those pages are destroyed.
 */
#include "whiteboard/panes/pane_page.h"

#include "whiteboard/board_messages.h"
#include "whiteboard/board_utilities.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/graphics_view.h"
#include "platform/quendra_ui.h"
#include "platform/window_message.h"

#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace {
constexpr QRgb kBackground = 0xFFFAFAFAu;
constexpr QRgb kHatch = 0xFFE6E6E6u;
constexpr QRgb kSelectionFill = 0x4000FF00u;
constexpr QRgb kSelectionOutline = 0xFF808080u;
constexpr QRgb kScrollTrack = 0xFEC8C8C8u;
constexpr QRgb kScrollThumb = 0xFE787878u;
constexpr int kSelectionRadius = 6;
}  // namespace

PanePage::PanePage(QWidget* board, const QImage& deleteIcon)
    : PaneWnd(board), deleteIcon_(deleteIcon.convertToFormat(QImage::Format_ARGB32_Premultiplied))
{
    setObjectName("PanePage");
    setCapturesMouse(true);
}

PanePage::~PanePage() = default;

// A snapshot by value: after scroll_ or entries_ changes, a new one has to be taken, as an older
// copy keeps the former count and position.
PageStripGeometry PanePage::stripGeometry() const
{
    PageStripGeometry g;
    g.width = width();
    g.height = height();
    g.count = int(entries_.size());
    g.scroll = scroll_;
    g.scrollBarWidth = scrollBarWidth_;
    g.gap = gap_;
    return g;
}

// Rebuilds the strip from nothing, so earlier thumbnails are dropped and the visible ones rendered
// again. The scroll position is kept. The selected entry is found by comparing pointers; if
// current is not in the list, nothing is selected.
void PanePage::fill(const Pages& pages, const GraphicsPage* current)
{
    entries_.clear();
    for (const auto& page : pages) {
        auto entry = std::make_unique<PageThumb>();
        entry->page = page.get();
        entry->pageId = page->id();
        entry->selected = page.get() == current;
        FakeButton& b = entry->deleteButton;
        b.setSize(PageStripGeometry::kDeleteButtonSide, PageStripGeometry::kDeleteButtonSide);
        b.style = FakeButton::PICTURE;
        b.margin = 0;
        b.owner = this;
        b.setNormalPicture(deleteIcon_);
        entries_.push_back(std::move(entry));
    }
    renderVisibleThumbnails();
    layout();
}

// Hides the pane before dropping the entries and their page pointers. The drag flags are cleared
// too, so that a later mouse move cannot carry on a drag begun on the old strip.
void PanePage::forgetPages()
{
    setVisible(false);
    entries_.clear();
    buttonDown_ = draggingThumb_ = false;
}

// Thumbnails are made on demand: a row out of view costs nothing until it is scrolled in, and a
// finished thumbnail is reused as it is until its entry is replaced.
void PanePage::renderVisibleThumbnails()
{
    const PageStripGeometry g = stripGeometry();
    for (size_t i = 0; i < entries_.size(); ++i) {
        PageThumb& entry = *entries_[i];
        if (!entry.thumbnail.isNull() || !g.inView(int(i)))
            continue;
        const QImage board = GraphicsView::renderPageBitmap(*entry.page, entry.page->viewport());
        // Premultiplied once here: the form the pane's picture draws without
        // converting at each repaint (the render is opaque, so no value changes).
        entry.thumbnail = makeThumbnail(board).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ++thumbnailsMade_;
    }
}

void PanePage::layout()
{
    const PageStripGeometry g = stripGeometry();
    for (size_t i = 0; i < entries_.size(); ++i) {
        FakeButton& b = entries_[i]->deleteButton;
        // Buttons of rows out of view are hidden, as their positions would lie outside the visible
        // strip.
        b.visible = g.inView(int(i));
        const QPoint at = g.deleteButtonPosition(int(i));
        b.setPosition(at.x(), at.y());
    }
    // The last page cannot be deleted.
    if (entries_.size() == 1)
        entries_.front()->deleteButton.visible = false;
}

// To be called after the scroll position or the list of entries changes. Thumbnails come before
// the repaint, or newly visible rows would be painted without their picture.
void PanePage::refreshView()
{
    renderVisibleThumbnails();
    layout();
    redraw();
}

// An index that matches no entry, such as -1, clears the whole selection.
void PanePage::selectOnly(int index)
{
    for (size_t i = 0; i < entries_.size(); ++i)
        entries_[i]->selected = int(i) == index;
}

int PanePage::firstSelected() const
{
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i]->selected)
            return int(i);
    return -1;
}

void PanePage::postSelect(int index, bool remove, uint64_t pageId)
{
    // The message carries the row as wParam, 1 for delete or 0 for select as lParam, and the
    // page's id as an extra value.
    postWindowMessage(parentWidget(), UM_PAGE_SELECT, index, remove ? 1 : 0, pageId);
}

void PanePage::paneMouseDown(int x, int y)
{
    // The press point is kept for paneMouseMove, which measures a drag from it.
    pressX_ = x;
    pressY_ = y;
    buttonDown_ = true;
    const PageStripGeometry g = stripGeometry();
    for (size_t i = 0; i < entries_.size(); ++i) {
        // Rows are tested before the scroll bar, and the first hit ends the search, so a press
        // inside a row never starts a drag.
        if (!g.inView(int(i)) || !g.inEntryRow(int(i), x, y))
            continue;
        selectOnly(int(i));
        for (auto& entry : entries_)
            entry->deleteButton.onMouseDown(x, y);
        // A press on the delete button switches to its page too; the
        // release then deletes it.
        postSelect(int(i), false, entries_[i]->pageId);
        layout();
        redraw();
        return;
    }
    if (g.scrolls() && g.scrollThumb().contains(x, y)) {
        // The thumb's top is remembered so that it keeps its distance from the mouse and does not
        // jump to it when the drag starts.
        thumbYAtPress_ = g.scrollThumb().top();
        draggingThumb_ = true;
    }
}

void PanePage::paneMouseUp(int x, int y)
{
    for (auto& entry : entries_)
        entry->deleteButton.onMouseUp(x, y);
    // A release ends the drag wherever the mouse is.
    buttonDown_ = draggingThumb_ = false;
}

void PanePage::paneMouseMove(int, int y)
{
    if (!buttonDown_ || !draggingThumb_)
        return;
    const PageStripGeometry g = stripGeometry();
    const int travel = g.thumbTravel();
    // A strip too low for the thumb to move has nothing to drag.
    if (travel <= 0)
        return;
    // The thumb moves as far as the mouse has since the press, held between gap_ and gap_ +
    // travel, so the scroll stays within 0 .. 1. With a gap of 10, a travel of 120 and a thumb
    // pressed at top 40, moving from y 50 to 80 gives top 70 and scroll (70 - 10) / 120 = 0.5.
    const int top = std::max(gap_, std::min(y + thumbYAtPress_ - pressY_, gap_ + travel));
    scroll_ = float(top - gap_) / float(travel);
    refreshView();
}

void PanePage::wheelEvent(QWheelEvent* e)
{
    // Accepted before the checks, so a wheel turn over the pane does not go on to the parent even
    // when the strip has nothing to scroll.
    e->accept();
    const int delta = e->angleDelta().y();
    if (entries_.empty() || !stripGeometry().scrolls() || delta == 0)
        return;
    // One event moves the scroll by one part in the number of pages, however large its delta: with
    // four pages 0.25, so four events cross the whole range.
    const float step = 1.f / float(entries_.size());
    // A negative delta is the wheel turned toward the user: further down.
    scroll_ = delta < 0 ? std::min(1.f, scroll_ + step) : std::max(0.f, scroll_ - step);
    refreshView();
}

void PanePage::keyPressEvent(QKeyEvent* e)
{
    const int count = int(entries_.size());
    if (e->key() == Qt::Key_Down) {
        // With nothing selected this is -1 and down does nothing, unlike up.
        const int s = firstSelected();
        if (s >= 0 && s + 1 < count)
            moveSelection(s + 1);
    } else if (e->key() == Qt::Key_Up) {
        // With nothing selected, up selects the last entry.
        const int s = firstSelected() < 0 ? count : firstSelected();
        if (s > 0)
            moveSelection(s - 1);
    } else {
        // Other keys go to the base class, which decides whether to accept them. Up and down are
        // accepted even at the ends of the strip.
        PaneWnd::keyPressEvent(e);
        return;
    }
    e->accept();
}

// The strip does not scroll to keep the selection in view.
void PanePage::moveSelection(int index)
{
    // The mark moves at once, without waiting for the board to handle the posted message.
    selectOnly(index);
    postSelect(index, false, entries_[size_t(index)]->pageId);
    refreshView();
}

void PanePage::paneMessage(int message, intptr_t wParam, intptr_t)
{
    if (message == UM_BUTTON_CLICK)
        deleteEntry(uint64_t(wParam));
}

void PanePage::deleteEntry(uint64_t buttonId)
{
    // Guards the last page here as well, so a click message that arrives with one entry left
    // deletes nothing.
    if (entries_.size() < 2)
        return;
    // Looked up by button id because a row's index shifts when an entry above it is removed.
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [buttonId](const auto& e) { return e->deleteButton.id() == buttonId; });
    if (it == entries_.end())
        return;
    const int k = int(it - entries_.begin());
    // Copied before the erase, which destroys the entry. The index posted below is likewise the
    // one from before the removal. Deleting row 2 of three posts 2 and then selects min(2, 1) = 1,
    // the new last row; deleting row 0 selects the page that moves up into its place.
    const uint64_t pageId = (*it)->pageId;
    entries_.erase(it);
    postSelect(k, true, pageId);
    // The board makes the page now at min(k, count - 1) current too.
    selectOnly(std::min(k, int(entries_.size()) - 1));
    // An entry that moved up into view gets its thumbnail now.
    refreshView();
}

void PanePage::paintPane(QPainter& painter, const QRect& area)
{
    // A pattern brush paints only its lines: the background goes first.
    painter.fillRect(area, QColor::fromRgba(kBackground));
    painter.fillRect(area, QBrush(QColor::fromRgba(kHatch), Qt::DiagCrossPattern));

    QFont font(kPaneLatinFont);
    // The size of the numbers depends on the page count, so it is worked out again at each paint.
    font.setPixelSize(PageStripGeometry::numberPixelSize(int(entries_.size())));
    font.setWeight(QFont::Normal);
    painter.setFont(font);

    const PageStripGeometry g = stripGeometry();
    for (size_t i = 0; i < entries_.size(); ++i)
        if (g.inView(int(i)))
            paintEntry(painter, g, int(i));
    if (g.scrolls())
        paintScrollBar(painter, g);
}

void PanePage::paintEntry(QPainter& painter, const PageStripGeometry& g, int index)
{
    PageThumb& entry = *entries_[size_t(index)];
    const int x0 = g.x0(), top = g.entryTop(index);
    // The mark is painted first, so the thumbnail covers its middle and it shows as a border: two
    // gaps wide at the left and right, 2 pixels at the top and bottom.
    if (entry.selected) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QPainterPath mark = quendra::roundRect(
            QRectF(x0 - 2 * gap_, top - 2, PageStripGeometry::kThumbWidth + 4 * gap_, PageStripGeometry::kThumbHeight + 4),
            kSelectionRadius);
        painter.fillPath(mark, QColor::fromRgba(kSelectionFill));
        painter.strokePath(mark, QPen(QColor::fromRgba(kSelectionOutline), 1));
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    // A row without a thumbnail still gets its number and its delete button.
    if (!entry.thumbnail.isNull())
        painter.drawImage(g.thumbnailRect(index), entry.thumbnail);
    painter.setPen(Qt::black);
    // The number is centred in the space left of the thumbnail and counts from 1.
    painter.drawText(QRect(0, top, x0, PageStripGeometry::kThumbHeight), Qt::AlignCenter, QString::number(index + 1));
    entry.deleteButton.draw(painter);
}

void PanePage::paintScrollBar(QPainter& painter, const PageStripGeometry& g)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(g.scrollTrack(), QColor::fromRgba(kScrollTrack));
    // A radius of half the bar's width gives the thumb fully round ends.
    const QPainterPath thumb = quendra::roundRect(QRectF(g.scrollThumb()), scrollBarWidth_ / 2.0);
    painter.fillPath(thumb, QColor::fromRgba(kScrollThumb));
    painter.strokePath(thumb, QPen(QColor::fromRgba(kScrollThumb), 1));
    painter.setRenderHint(QPainter::Antialiasing, false);
}
