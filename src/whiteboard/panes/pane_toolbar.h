#pragma once
// The board's bottom bar: a pane 70 pixels high across the board's bottom
// edge with the menu, the five tools, capture, clear, undo, redo and the four
// page buttons (not in annotation mode), and the current page's number over
// the page-strip button. It turns clicks into calls on the board and its
// canvas, greys out what cannot act (updateStates) and checks the canvas's
// tool (showTool). It never hides on focus loss and captures the mouse.
// UI thread only; a child of the board, destroyed with it.
#include "whiteboard/board_pane_slots.h"
#include "whiteboard/panes/fake_controls.h"
#include "whiteboard/panes/pane_pictures.h"
#include "whiteboard/panes/pane_wnd.h"

#include <array>
#include <vector>

class CrayvoMainWnd;
class GraphicsPage;

class PaneToolbar : public PaneWnd {
public:
    static constexpr int kHeight = 70;
    static constexpr int kButtonSize = 46;
    enum Button : int {
        MENU, SELECT, PAN, PEN, SHAPE, CAPTURE, ERASER, CLEAR, UNDO, REDO, NEW_PAGE, PREVIOUS, PAGE_STRIP, NEXT,
        BUTTON_COUNT
    };

    PaneToolbar(CrayvoMainWnd& board, const PanePictures& pictures, bool annotationMode);

    // Sets the bar's rectangle in board pixels and lays the buttons out at
    // once (a hidden widget gets its resize event only when shown).
    void place(const QRect& geometry);
    // Enables previous, next, undo and redo from the canvas's page and the
    // board's pages, and repaints.
    void updateStates();
    // Checks the button of the canvas tool `tool` (none for other values).
    void showTool(int tool);

    const FakeButton& button(Button b) const { return buttons_[size_t(b)]; }
    const std::vector<FakeButton*>& listed() const { return listed_; }
    const ToolbarStates& states() const { return states_; }
    // The page number's pixel size for `pageCount` pages.
    static int pageNumberSize(int pageCount);

protected:
    void paintPane(QPainter& painter, const QRect& area) override;
    void paneMouseDown(int x, int y) override;
    void paneMouseUp(int x, int y) override;
    void paneMouseMove(int x, int y) override;
    void paneMessage(int message, intptr_t wParam, intptr_t lParam) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void layoutButtons();
    void runCommand(Button b);
    QPoint screenPoint(int x, int y) const;
    void clearPage();
    void undo();
    void redo();
    void stepHistory(void (GraphicsPage::*step)());

    CrayvoMainWnd& board_;
    bool annotationMode_;
    std::array<FakeButton, BUTTON_COUNT> buttons_;
    std::vector<FakeButton*> listed_;
    ToolbarStates states_;
    bool initialised_ = false;
};
