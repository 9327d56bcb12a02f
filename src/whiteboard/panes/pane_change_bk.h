#pragma once
// The background pane: six colour swatches on a 503 x 287 panel. A click
// makes the swatch's colour (opaque) and, for the first and the last, a
// tile the board's background, re-rendered at once; the pane stays open.
// Not capturing: a release outside cancels the press. A child of the
// board, destroyed with it; UI thread only.
#include "whiteboard/panes/fake_controls.h"
#include "whiteboard/panes/pane_pictures.h"
#include "whiteboard/panes/pane_wnd.h"

#include <array>

class GraphicsView;

class PaneChangeBK : public PaneWnd {
public:
    static constexpr int kSwatches = 6;

    // `tiles` is the board's background picture list (tiles 2110 and 2111,
    // in that order); it outlives the pane.
    PaneChangeBK(QWidget* board, GraphicsView& canvas, const PanePictures& pictures, const std::vector<QImage>& tiles);

    const FakeButton& swatch(int index) const { return swatches_[size_t(index)]; }
    // What a click on swatch `index` does.
    void choose(int index);

protected:
    void paintPane(QPainter& painter, const QRect& area) override;
    void paneMouseDown(int x, int y) override;
    void paneMouseUp(int x, int y) override;
    void paneMessage(int message, intptr_t wParam, intptr_t lParam) override;
    void cancelPresses() override;

private:
    GraphicsView& canvas_;
    const std::vector<QImage>& tiles_;
    std::array<FakeButton, kSwatches> swatches_;
    QImage background_;
};
