#pragma once
// The pen pane: six pen kinds, a palette of thirty colours, the width slider
// and, for the texture and stamp kinds, their pictures. Every choice is
// written at once into the canvas's pen, which new strokes copy; the pane
// never reads the pen back. Its state lives as long as the pane (hidden
// too). The first pen write comes from the slider's own posted change.
// UI thread only; a child of the board, destroyed with it.
#include "whiteboard/panes/board_buttons.h"
#include "whiteboard/panes/colour_width_controls.h"
#include "whiteboard/panes/fake_controls.h"
#include "whiteboard/panes/pane_pictures.h"
#include "whiteboard/panes/pane_wnd.h"

#include <array>
#include <vector>

class GraphicsView;

// The palette's colours as "#RRGGBB", row by row, five a row (the font
// pane shows the same palette).
inline constexpr const char* const* kPenPaletteText = colour_width::kPaletteText;

class PaneBrush : public PaneWnd {
public:
    static constexpr int kGap = colour_width::kGap;
    static constexpr int kCell = colour_width::kCell;
    static constexpr int kBottom = colour_width::kBottom;
    static constexpr int kDisc = colour_width::kDisc;
    static constexpr int kPaletteWidth = colour_width::kPaletteWidth;
    static constexpr int kKinds = 6;
    static constexpr int kPaletteColours = colour_width::kPaletteColours;

    // `textures` (6) and `stamps` (10) are the library's shared lists; they
    // outlive the pane and the canvas's pen points into them.
    PaneBrush(QWidget* board, GraphicsView& canvas, const PanePictures& pictures,
              const std::vector<QImage>& textures, const std::vector<QImage>& stamps, bool annotationMode);

    int penKind() const { return penKind_; }
    uint32_t colour() const { return colour_; }
    float penWidth() const { return width_; }
    const QImage* penPicture() const { return picture_; }

    const MyButton2& kindButton(int kind) const { return kindButtons_[size_t(kind)]; }
    const FakeButtonBox& paletteBox() const { return paletteBox_; }
    const FakeButtonBox& textureBox() const { return textureBox_; }
    const FakeButtonBox& stampBox() const { return stampBox_; }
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
    void buildPalette(int w, int h);
    void buildPictureBox(FakeButtonBox& box, const std::vector<QImage>& pictures, int side, int perRow,
                         int margin);
    void kindClicked(int kind);
    void boxSelected(uint64_t boxId, int index);
    void writePen();
    void composeStill(int w, int h);
    static bool isOneOf(const QImage* picture, const std::vector<QImage>& list);

    GraphicsView& canvas_;
    const std::vector<QImage>& textures_;
    const std::vector<QImage>& stamps_;
    int32_t penKind_ = 0;
    uint32_t colour_ = 0xFFFFFFFFu;
    float width_ = 6.f;
    const QImage* picture_ = nullptr;  // into textures_ or stamps_
    std::array<MyButton2, kKinds> kindButtons_;
    FakeButtonBox paletteBox_;
    FakeButtonBox textureBox_;
    FakeButtonBox stampBox_;
    FakeSlider slider_;
    std::vector<uint32_t> palette_;
    QImage background_;
    QImage discTexture_;
    QImage shelf_;
    // Background, texture disc and shelf, which never change, composed once
    // per pane size.
    QImage still_;
};
