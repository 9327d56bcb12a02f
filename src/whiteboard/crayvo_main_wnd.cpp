// The board window: construction, show and hide, placement on the primary
// screen, keys, focus and the posted messages. Pages and pictures are in
// crayvo_main_wnd_pages.cpp. UI thread.
#include "whiteboard/crayvo_main_wnd.h"

#include "whiteboard/board_messages.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/graphics_view.h"
#include "whiteboard/panes/pane_brush.h"
#include "whiteboard/panes/pane_page.h"
#include "whiteboard/panes/pane_shape.h"
#include "whiteboard/panes/pane_toolbar.h"
#include "whiteboard/share/share_wnd.h"
#include "platform/window_message.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

CrayvoMainWnd::CrayvoMainWnd(CrayvoState& state)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), state_(state)
{
    setObjectName("CrayvoMainWnd");
    // The canvas covers the whole client area; nothing of the board's own
    // shows through.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    pages_.push_back(makePage());
    canvas_ = new GraphicsView(state_.context, this);
    canvas_->setGeometry(0, 0, 10, 10);
    canvas_->setPage(pages_.front().get(), false);
    canvas_->setTool(TOOL_PEN, true);
    // Clicks move the focus to the canvas or the toolbar, so an open pane
    // loses it and hides.
    canvas_->setFocusPolicy(Qt::ClickFocus);
    // The pen, shape, font, menu and background panes and the page strip
    // are made here; the other panes' slots wait for theirs.
    toolbar_ = new PaneToolbar(*this, state_.panePictures, state_.context.annotationMode);
    toolbar_->setVisible(true);
    attachPane(PANE_BRUSH, new PaneBrush(this, *canvas_, state_.panePictures, state_.penTextures, state_.penStamps,
                                         state_.context.annotationMode));
    pageStrip_ = new PanePage(this, state_.context.deleteIcon);
    attachPane(PANE_PAGE, pageStrip_);
    attachMenuPanes();
    attachPane(PANE_SHAPE, new PaneShape(this, *canvas_, state_.panePictures));
    createShareWindow();
    pagesChanged(false);
    initialised_ = true;
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this,
            [this](QScreen* screen) { followPrimaryScreen(screen); });
    followPrimaryScreen(QGuiApplication::primaryScreen());
    state_.context.boardWindow = this;
}

CrayvoMainWnd::~CrayvoMainWnd()
{
    if (state_.context.boardWindow == this)
        state_.context.boardWindow = nullptr;
    state_.boardVisible = false;
    // The canvas lets go of its page before the pages go, last first.
    canvas_->setPage(nullptr, false);
    while (!pages_.empty())
        pages_.pop_back();
}

std::unique_ptr<GraphicsPage> CrayvoMainWnd::makePage()
{
    return std::make_unique<GraphicsPage>(&state_.context);
}

void CrayvoMainWnd::postToOwner(int message, intptr_t wParam, intptr_t lParam) const
{
    postWindowMessage(state_.owner.load(), message, wParam, lParam);
}

void CrayvoMainWnd::showBoard(bool notify, bool show)
{
    const intptr_t code = state_.context.annotationMode ? kDrawingBoardAnnotationCode : kDrawingBoardCode;
    if (show && isVisible()) {
        raise();
        activateWindow();
    } else if (show) {
        // Qt re-creates the native window for a flag change, so the flag is
        // set while the board is hidden.
        setWindowFlag(Qt::WindowStaysOnTopHint, state_.topMost.load() != 0);
        QWidget::show();
        raise();
        activateWindow();
        // The toolbar is shown once and goes with the board: through the
        // panes' 500 ms rule a quick reopen would leave it hidden.
        toolbar_->setVisible(true);
        toolbar_->raise();
        state_.boardVisible = true;
        if (notify)
            postToOwner(UM_DRAWING_BOARD, code, 1);
        canvas_->setFocus(Qt::OtherFocusReason);
    } else if (isVisible()) {
        hidePanes();
        hide();
        state_.boardVisible = false;
        if (notify)
            postToOwner(UM_DRAWING_BOARD, code, 0);
    }
}

// The board follows whichever screen is primary, and that screen's size.
void CrayvoMainWnd::followPrimaryScreen(QScreen* screen)
{
    if (followedScreen_)
        disconnect(followedScreen_, nullptr, this, nullptr);
    followedScreen_ = screen;
    if (!screen)
        return;
    connect(screen, &QScreen::geometryChanged, this, [this, screen] { placeOnScreen(screen); });
    connect(screen, &QObject::destroyed, this, [this, screen] {
        if (followedScreen_ == screen)
            followedScreen_ = nullptr;
    });
    placeOnScreen(screen);
}

void CrayvoMainWnd::placeOnScreen(QScreen* screen)
{
    const QRect area = screen->geometry();
    state_.context.screenWidth = area.width();
    state_.context.screenHeight = area.height();
    setGeometry(area);
    // A hidden widget gets its resize event only when shown; the children
    // are placed now.
    layoutChildren();
    raise();
}

void CrayvoMainWnd::layoutChildren()
{
    if (!initialised_)
        return;
    const int w = width(), h = height();
    const bool resized = canvas_->size() != QSize(w, h);
    canvas_->setGeometry(0, 0, w, h);
    // The canvas keeps the board size equal to its own and resets its view
    // at its next paint; done now, pictures inserted before that paint are
    // placed on the right board.
    state_.context.boardWidth = w;
    state_.context.boardHeight = h;
    if (resized)
        canvas_->resetViewport();
    toolbar_->place(QRect(0, h - PaneToolbar::kHeight, w, PaneToolbar::kHeight));
    toolbar_->raise();
}

void CrayvoMainWnd::resizeEvent(QResizeEvent*) { layoutChildren(); }

void CrayvoMainWnd::paintEvent(QPaintEvent*) {}

void CrayvoMainWnd::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Escape:
        showBoard(true, false);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        break;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
}

// A window-manager close only hides: the board lives as long as the library.
void CrayvoMainWnd::closeEvent(QCloseEvent* e)
{
    e->ignore();
    showBoard(true, false);
}

void CrayvoMainWnd::attachPane(Pane pane, PaneWnd* window)
{
    window->setParent(this);
    panes_[size_t(pane)].attach(window);
    window->raise();
}

void CrayvoMainWnd::hidePanes()
{
    for (PaneSlot& p : panes_)
        p.setVisible(false);
}

void CrayvoMainWnd::togglePane(Pane pane, int x, int y, bool centred)
{
    for (int i = 0; i < PANE_COUNT; ++i) {
        PaneSlot& p = panes_[size_t(i)];
        if (i != pane || p.isVisible())
            p.setVisible(false);
        else if (centred)
            p.popupCentered(x, y);
        else
            p.popupAt(x, y);
    }
}

void CrayvoMainWnd::togglePaneCentered(Pane pane, int x, int y) { togglePane(pane, x, y, true); }

void CrayvoMainWnd::togglePaneAt(Pane pane, int x, int y) { togglePane(pane, x, y, false); }

void CrayvoMainWnd::togglePageStrip()
{
    PaneSlot& strip = panes_[PANE_PAGE];
    if (strip.isVisible()) {
        strip.setVisible(false);
        return;
    }
    strip.setGeometry(QRect(width() - kPageStripWidth, 0, kPageStripWidth, height() - toolbar_->height()));
    fillPageStrip();
    strip.setVisible(true);
}

void CrayvoMainWnd::setTextStyle(const TextStyle&) {}

bool CrayvoMainWnd::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate && !state_.context.annotationMode)
        postToOwner(UM_BOARD_FOCUS, 0, 0);
    if (!WindowMessage::isWindowMessage(e))
        return QWidget::event(e);
    const auto* m = static_cast<const WindowMessage*>(e);
    handleMessage(m->message(), m->wParam(), m->lParam(), m->payload());
    return true;
}

void CrayvoMainWnd::handleMessage(int message, intptr_t wParam, intptr_t lParam, const std::any& payload)
{
    if (documentBusy_ && isHeldWhileBusy(message)) {
        heldWhileBusy_.push_back([this, message, wParam, lParam, payload] { handleMessage(message, wParam, lParam, payload); });
        return;
    }
    switch (message) {
    case UM_PAGE_SELECT: {
        // A request for a page that has gone or moved since the strip was
        // filled names another page at that index: it is dropped.
        const auto* pageId = std::any_cast<uint64_t>(&payload);
        const int index = int(wParam);
        if (!pageId || index < 0 || index >= int(pages_.size()) || pages_[size_t(index)]->id() != *pageId)
            break;
        if (lParam == 0)
            selectPage(index);
        else
            deletePage(index);
        break;
    }
    case UM_REFRESH_TOOLBAR:
        refreshToolbar();
        break;
    case UM_TOOL_CHANGED:
        toolbar_->showTool(canvas_->tool());
        break;
    case UM_START_CAPTURE:
        startCapture();
        break;
    case UM_DELETE_ITEM:
        postWindowMessage(canvas_, UM_DELETE_ITEM, wParam, 0);
        break;
    case UM_INPUT_TEXT:
        // The event owns the text; no text input is drawn.
        break;
    case UM_CLOSE:
        showBoard(true, false);
        break;
    case UM_INSERT_IMAGE:
        if (const auto* path = std::any_cast<std::wstring>(&payload))
            insertImage(QString::fromStdWString(*path).toStdString());
        break;
    case UM_CLEAR_ALL:
        clearAll();
        break;
    case UM_IMAGE_ZOOM:
        canvas_->zoomSelectedImage(wParam != 0);
        break;
    case UM_NEXT_PAGE:
        if (wParam != 0)
            nextPage();
        else
            previousPage();
        refreshToolbar();
        break;
    case UM_ROTATE:
        canvas_->rotateSelected(float(int(wParam)));
        break;
    default:
        break;
    }
}
