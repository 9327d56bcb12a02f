/*
 * Draws the board's bottom bar and turns its button clicks into actions on the board and the
 * canvas. Mouse events go to the buttons in listed_; a click returns as UM_BUTTON_CLICK, which
 * paneMessage maps to a Button value for runCommand. State flows the other way through
 * updateStates, which derives the enabled buttons and page number from the board, and showTool,
 * which sets the checked button. The button specs, the x positions and buttons_ are all indexed by
 * the Button enum, so their orders must stay the same.
 */
#include "whiteboard/panes/pane_toolbar.h"

#include "whiteboard/board_messages.h"
#include "whiteboard/board_utilities.h"
#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/graphics_view.h"
#include "platform/window_message.h"

#include <QPainter>

namespace {
struct ButtonSpec {
    int normal;
    int pressed;  // 0: none
    bool checkable;
};
// In button order (PaneToolbar::Button).
constexpr ButtonSpec kSpecs[PaneToolbar::BUTTON_COUNT] = {
    {2093, 0, false},    {2104, 2105, true},  {2137, 2138, true},  {2001, 2100, true}, {2075, 2106, true},
    {2074, 2107, false}, {2112, 2113, true},  {2072, 2101, false}, {2018, 2109, false}, {2017, 2103, false},
    {2006, 0, false},    {2010, 0, false},    {2094, 0, false},    {2007, 0, false},
};
}  // namespace

PaneToolbar::PaneToolbar(CrayvoMainWnd& board, const PanePictures& pictures, bool annotationMode)
    : PaneWnd(&board), board_(board), annotationMode_(annotationMode)
{
    setObjectName("PaneToolbar");
    setHidesOnFocusLoss(false);
    setCapturesMouse(true);
    // NEW_PAGE is the first of the page buttons, so annotation mode uses indexes 0 to 9 and the
    // full board 0 to 13.
    const int count = annotationMode_ ? NEW_PAGE : BUTTON_COUNT;
    for (int i = 0; i < BUTTON_COUNT; ++i) {
        FakeButton& b = buttons_[size_t(i)];
        b.style = FakeButton::PICTURE;
        b.margin = 0;
        b.owner = this;
        b.setSize(kButtonSize, kButtonSize);
        b.checkable = kSpecs[i].checkable;
        // The page buttons left out in annotation mode still exist in buttons_, but without
        // pictures or a place in listed_ they are neither painted nor given mouse events.
        if (i >= count)
            continue;
        b.loadPictures(pictures, kSpecs[i].normal, kSpecs[i].pressed);
        listed_.push_back(&b);
    }
    buttons_[PEN].setChecked(true);
    // Nothing can be undone or paged to until updateStates has looked at the page and the board.
    for (Button b : {UNDO, REDO, PREVIOUS, NEXT})
        buttons_[size_t(b)].setEnabled(false);
    // Set last, so a resize event arriving during construction does not lay out half-prepared
    // buttons.
    initialised_ = true;
}

void PaneToolbar::resizeEvent(QResizeEvent* e)
{
    if (initialised_)
        layoutButtons();
    PaneWnd::resizeEvent(e);
}

void PaneToolbar::place(const QRect& geometry)
{
    setGeometry(geometry);
    layoutButtons();
}

// Positions depend on the bar's current size, so this must run after every size change. At a width
// of 1920, left is 694: PEN sits at 694, SELECT at 964 and REDO at 1126, while NEXT is at 1864,
// leaving 10 pixels to the right edge. In a bar 70 high the buttons start at y 14.
void PaneToolbar::layoutButtons()
{
    const int cx = width(), cy = height();
    const int left = (cx - 532) / 2;
    // Listed in enum order, not from left to right: PEN, SHAPE, CAPTURE, ERASER and CLEAR stand to
    // the left of SELECT and PAN.
    const int xs[BUTTON_COUNT] = {10,        left + 270, left + 324, left,      left + 54,
                                  left + 108, left + 162, left + 216, left + 378, left + 432,
                                  cx - 218,  cx - 164,   cx - 110,   cx - 56};
    const int count = annotationMode_ ? NEW_PAGE : BUTTON_COUNT;
    for (int i = 0; i < count; ++i)
        buttons_[size_t(i)].setPosition(xs[i], cy - 56);
    redraw();
}

// The size follows the number of pages, not the current page: page 1 of 12 is already drawn at 18
// pixels. The steps are 24 up to 9 pages, 18 up to 99 and 14 from 100.
int PaneToolbar::pageNumberSize(int pageCount)
{
    if (pageCount <= 9)
        return 24;
    return pageCount <= 99 ? 18 : 14;
}

void PaneToolbar::paintPane(QPainter& painter, const QRect&)
{
    for (FakeButton* b : listed_)
        b->draw(painter);
    // The number belongs to the page-strip button, which annotation mode does not place.
    if (annotationMode_)
        return;
    const FakeButton& strip = buttons_[PAGE_STRIP];
    QFont font(kPaneLatinFont);
    font.setPixelSize(pageNumberSize(int(board_.pages().size())));
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(parseColor("#1086ff")));
    painter.drawText(QRect(strip.x, strip.y, strip.width, strip.height), Qt::AlignCenter,
                     QString::number(states_.pageNumber));
}

void PaneToolbar::paneMouseDown(int x, int y)
{
    // Going through listed_ keeps the unplaced page buttons of annotation mode from reacting.
    for (FakeButton* b : listed_)
        b->onMouseDown(x, y);
    redraw();
}

void PaneToolbar::paneMouseUp(int x, int y)
{
    for (FakeButton* b : listed_)
        b->onMouseUp(x, y);
}

void PaneToolbar::paneMouseMove(int x, int y)
{
    for (FakeButton* b : listed_)
        b->onMouseMove(x, y);
}

void PaneToolbar::paneMessage(int message, intptr_t wParam, intptr_t)
{
    if (message != UM_BUTTON_CLICK)
        return;
    for (int i = 0; i < BUTTON_COUNT; ++i)
        if (buttons_[size_t(i)].id() == uint64_t(wParam)) {
            runCommand(Button(i));
            return;
        }
}

// Panes are positioned in screen coordinates, while the buttons hold coordinates within the bar.
QPoint PaneToolbar::screenPoint(int x, int y) const { return mapToGlobal(QPoint(x, y)); }

// The tool cases only set the canvas's tool and leave the checked state to showTool. The PEN and
// SHAPE buttons have two roles: a click while unchecked switches the tool and hides open panes,
// and a click while already checked toggles the tool's settings pane.
void PaneToolbar::runCommand(Button which)
{
    const FakeButton& b = buttons_[size_t(which)];
    GraphicsView& canvas = board_.canvas();
    switch (which) {
    case MENU: {
        const QPoint at = screenPoint(b.x, b.y);
        board_.togglePaneAt(CrayvoMainWnd::PANE_MENU, at.x(), at.y());
        redraw();
        break;
    }
    case SELECT: canvas.setTool(TOOL_SELECT, true); break;
    case PAN: canvas.setTool(TOOL_PAN, true); break;
    case PEN: {
        // Read before the tool changes: the canvas's message checks it later.
        const bool wasChecked = b.isChecked();
        canvas.setTool(TOOL_PEN, true);
        // The anchor is 240 pixels right of the button's centre and 6 above its top; with the
        // button at x 694 that gives 694 + 23 + 240 = 957.
        const QPoint at = screenPoint(b.x + b.width / 2 + 240, b.y - 6);
        if (wasChecked)
            board_.togglePaneCentered(CrayvoMainWnd::PANE_BRUSH, at.x(), at.y());
        else
            board_.hidePanes();
        break;
    }
    case SHAPE: {
        // Read before setTool for the same reason as for the pen.
        const bool wasChecked = b.isChecked();
        canvas.setTool(TOOL_SHAPE, true);
        const QPoint at = screenPoint(b.x + b.width / 2, b.y - 12);
        if (wasChecked)
            board_.togglePaneCentered(CrayvoMainWnd::PANE_SHAPE, at.x(), at.y());
        else
            board_.hidePanes();
        break;
    }
    case CAPTURE:
        // Posted rather than called, so capturing starts only after this click has been handled.
        postWindowMessage(&board_, UM_START_CAPTURE);
        redraw();
        break;
    case ERASER: canvas.setTool(TOOL_ERASER, true); break;
    case CLEAR: clearPage(); break;
    case UNDO: undo(); break;
    case REDO: redo(); break;
    case NEW_PAGE: board_.addPage(nullptr, false); break;
    case PREVIOUS:
        board_.previousPage();
        redraw();
        break;
    case PAGE_STRIP:
        board_.togglePageStrip();
        redraw();
        break;
    case NEXT:
        board_.nextPage();
        redraw();
        break;
    case BUTTON_COUNT: break;
    }
}

// Empties the page, then resets the viewport before rendering, so the full render already uses the
// reset view. Without a page the view is still reset and redrawn.
void PaneToolbar::clearPage()
{
    GraphicsView& canvas = board_.canvas();
    if (GraphicsPage* page = canvas.page())
        page->clearPage();
    canvas.resetViewport();
    canvas.renderAll(true);
    // Restarted after the render, since the content the eraser works on has just changed.
    if (canvas.tool() == TOOL_ERASER)
        canvas.startEraser();
    canvas.update();
    updateStates();
}

void PaneToolbar::undo()
{
    stepHistory(&GraphicsPage::undo);
}

void PaneToolbar::redo()
{
    stepHistory(&GraphicsPage::redo);
}

// The items the step adds or removes are redrawn where they reach; the rest
// of the page's picture stays.
void PaneToolbar::stepHistory(void (GraphicsPage::*step)())
{
    GraphicsView& canvas = board_.canvas();
    if (GraphicsPage* page = canvas.page()) {
        // A copy, not a reference: the step changes the page's item list, and renderChange needs
        // the list as it was before.
        const std::vector<GraphicsItem*> before = page->items();
        (page->*step)();
        canvas.renderChange(before);
    } else {
        canvas.renderAll(true);
    }
    if (canvas.tool() == TOOL_ERASER)
        canvas.startEraser();
    canvas.update();
    // The step moved the history index, so undo and redo may need enabling or disabling.
    updateStates();
}

// Must be called after any change of page, page count or history, since the bar does not watch for
// them. On the only page, index 0 of 1, previous and next are both off.
void PaneToolbar::updateStates()
{
    const int index = board_.currentPageIndex();
    const int count = int(board_.pages().size());
    const GraphicsPage* page = board_.canvas().page();
    states_.previousPage = index != 0;
    states_.nextPage = index != count - 1;
    // In annotation mode the first history step cannot be undone: at history index 1 undo is off
    // there but on for the normal board.
    const int floor = annotationMode_ ? 1 : 0;
    states_.undo = page && page->historyIndex() > floor;
    // Redo needs a later entry: with 3 entries it is on at index 1 and off at index 2.
    states_.redo = page && page->historyIndex() < page->historyCount() - 1;
    states_.pageNumber = index + 1;
    buttons_[PREVIOUS].setEnabled(states_.previousPage);
    buttons_[NEXT].setEnabled(states_.nextPage);
    buttons_[UNDO].setEnabled(states_.undo);
    buttons_[REDO].setEnabled(states_.redo);
    redraw();
}

void PaneToolbar::showTool(int tool)
{
    FakeButton* checked = nullptr;
    switch (tool) {
    case TOOL_SELECT: checked = &buttons_[SELECT]; break;
    case TOOL_PEN: checked = &buttons_[PEN]; break;
    case TOOL_SHAPE: checked = &buttons_[SHAPE]; break;
    case TOOL_PAN: checked = &buttons_[PAN]; break;
    case TOOL_ERASER: checked = &buttons_[ERASER]; break;
    default: break;
    }
    // At most one button stays checked; for an unknown tool the pointer is null, matches no button
    // and clears them all.
    for (FakeButton* b : listed_)
        b->setChecked(b == checked);
    redraw();
}
