#pragma once
// The places the board keeps for its tool panes and its bottom toolbar until
// those windows exist: each slot holds what the board itself decides (shown
// or hidden, where), and its drawing calls do nothing yet. UI thread only.
#include <QRect>

// One pane of the board's pane list ("PaneBrush", "PaneShape", ...).
class PaneSlot {
public:
    explicit PaneSlot(const char* name) : name_(name) {}

    const char* name() const { return name_; }
    bool isVisible() const { return visible_; }
    void setVisible(bool visible) { visible_ = visible; }
    // Shown centred on, or with its corner at, (x, y) in board pixels.
    void popupCentered(int x, int y) { show({x, y}); }
    void popupAt(int x, int y) { show({x, y}); }
    void setGeometry(QRect geometry) { geometry_ = geometry; }
    QRect geometry() const { return geometry_; }
    QPoint popupPoint() const { return popupPoint_; }

private:
    void show(QPoint at)
    {
        popupPoint_ = at;
        visible_ = true;
    }

    const char* name_;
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
};

// The bottom toolbar ("PaneToolbar"): a 70-pixel strip along the board's
// bottom edge, shown while the board is.
class ToolbarSlot {
public:
    static constexpr int kHeight = 70;

    void create() {}
    void place(QRect geometry) { geometry_ = geometry; }
    QRect geometry() const { return geometry_; }
    void setVisible(bool visible) { visible_ = visible; }
    bool isVisible() const { return visible_; }
    // Enables its buttons and repaints; nothing to repaint yet.
    void updateStates(const ToolbarStates& states) { states_ = states; }
    const ToolbarStates& states() const { return states_; }
    // Highlights the canvas's current tool; nothing to highlight yet.
    void showTool(int tool) { (void)tool; }

private:
    QRect geometry_;
    bool visible_ = false;
    ToolbarStates states_;
};
