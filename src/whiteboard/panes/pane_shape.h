#pragma once
// The shape pane: fourteen shape buttons in three rows, the thirty-colour
// palette, the width slider and the preview disc (laid out as in the pen
// pane, colour_width_controls.h). Every choice is written at once into the
// canvas's shape record, which new shapes copy; the pane never reads it
// back. Its state lives as long as the pane (hidden too). The first record
// (the ellipse, red, width 6) comes from the slider's own posted change.
// UI thread only; a child of the board, destroyed with it.
#include "whiteboard/panes/colour_width_controls.h"
#include "whiteboard/panes/fake_controls.h"
#include "whiteboard/panes/pane_pictures.h"
#include "whiteboard/panes/pane_wnd.h"
#include "whiteboard/shape_item.h"

#include <array>
#include <vector>

class GraphicsView;

class PaneShape : public PaneWnd {
public:
    static constexpr int kKinds = SHAPE_KIND_COUNT;
    // Swatches are drawn just short of opaque; the record gets the opaque
    // palette colour.
    static constexpr uint32_t kSwatchAlpha = 0xFEu;

    PaneShape(QWidget* board, GraphicsView& canvas, const PanePictures& pictures);

    int32_t shapeKind() const { return shapeKind_; }
    uint32_t colour() const { return colour_; }
    float shapeWidth() const { return width_; }

    // Index = shape kind.
    const FakeButton& shapeButton(int kind) const { return shapeButtons_[size_t(kind)]; }
    const FakeButtonBox& paletteBox() const { return paletteBox_; }
    const FakeSlider& slider() const { return slider_; }
    const std::vector<uint32_t>& palette() const { return palette_; }

protected:
    void paintPane(QPainter& painter, const QRect& area) override;
    void paneMouseDown(int x, int y) override;
    void paneMouseUp(int x, int y) override;
    void paneMouseMove(int x, int y) override;
    void paneMessage(int message, intptr_t wParam, intptr_t lParam) override;
    bool controlTimer(uint64_t controlId) override;

private:
    void placeShapeButtons(const PanePictures& pictures, int w, int h);
    void shapeClicked(int kind);
    void writeShape();
    void composeStill(int w, int h);

    GraphicsView& canvas_;
    int32_t shapeKind_ = SHAPE_ELLIPSE;
    uint32_t colour_ = 0xFFFF0000u;  // ARGB
    float width_ = 6.f;               // page units
    std::array<FakeButton, kKinds> shapeButtons_;
    FakeButtonBox paletteBox_;
    FakeSlider slider_;
    std::vector<uint32_t> palette_;
    QImage background_;
    QImage discTexture_;
    // Background and texture disc, which never change, composed once per
    // pane size.
    QImage still_;
};
