#pragma once
// The places the board keeps for its tool panes: each slot holds what the
// board itself decides (shown or hidden, where) until a pane window is
// attached to it; then every call acts on that PaneWnd (its visibility rule
// included). UI thread only.
#include "whiteboard/panes/pane_wnd.h"

#include <QRect>

// One pane of the board's pane list ("PaneBrush", "PaneShape", ...).
class PaneSlot {
public:
    explicit PaneSlot(const char* name) : name_(name) {}

    const char* name() const { return name_; }
    // The pane window, a child of the board (owned through Qt's parent).
    void attach(PaneWnd* window) { window_ = window; }
    PaneWnd* window() const { return window_; }

    bool isVisible() const { return window_ ? window_->isVisibleTo(window_->parentWidget()) : visible_; }
    void setVisible(bool visible)
    {
        if (window_)
            window_->setVisible(visible);
        else
            visible_ = visible;
    }
    // Shown centred on, or with its corner at, the screen point (x, y).
    void popupCentered(int x, int y)
    {
        if (window_)
            window_->popupCentered(true, x, y);
        else
            show({x, y});
    }
    void popupAt(int x, int y)
    {
        if (window_)
            window_->popupAt(true, x, y);
        else
            show({x, y});
    }
    void setGeometry(QRect geometry)
    {
        geometry_ = geometry;
        if (window_)
            window_->setGeometry(geometry);
    }
    QRect geometry() const { return window_ ? window_->geometry() : geometry_; }
    QPoint popupPoint() const { return popupPoint_; }

private:
    void show(QPoint at)
    {
        popupPoint_ = at;
        visible_ = true;
    }

    const char* name_;
    PaneWnd* window_ = nullptr;
    bool visible_ = false;
    QRect geometry_;
    QPoint popupPoint_;
};

// What the toolbar enables, from the current page's place and history.
struct ToolbarStates {
    bool previousPage = false;
    bool nextPage = false;
    bool undo = false;
    bool redo = false;
    // The number drawn over the page-strip button: the current page, from 1.
    int pageNumber = 0;
};
