#pragma once
// The palette, width slider and preview disc that the pen and shape panes
// lay out by one rule: the thirty-colour palette box at the pane's right
// edge, the width slider above the disc's row at the left and the 64-pixel
// preview disc between them, showing a dot of the current colour and width.
// Positions are pane pixels. UI thread only.
#include "whiteboard/panes/fake_controls.h"
#include "whiteboard/panes/pane_pictures.h"

#include <cstdint>
#include <vector>

class QPainter;

namespace colour_width {

constexpr int kGap = 6;
constexpr int kCell = 33;
constexpr int kBottom = 16;
constexpr int kDisc = 64;
constexpr float kMinWidth = 1.f;
constexpr float kMaxWidth = 58.f;
constexpr int kPaletteWidth = 5 * kCell + 6 * kGap;   // 201
constexpr int kPaletteHeight = 6 * kCell + 7 * kGap;  // 240
constexpr int kPaletteColours = 30;
// The palette's colours as "#RRGGBB", row by row, five a row.
extern const char* const kPaletteText[kPaletteColours];

// Picture `id` of the library's pane pictures, premultiplied (the form Qt
// draws without converting at each repaint); a null image, logged with the
// pane's name, when it is missing.
QImage panePicture(const PanePictures& pictures, int id, const char* paneName);

// The highlight frame of `box` starts on `button` (checked, so that the
// box's first select slides from it).
void startHighlightOn(FakeButtonBox& box, FakeButton& button);

// Fills `box` (owner `owner`) with the thirty swatches, five a row, at
// (W - 201, (H - 16 - 240) / 2 + 2) of a W x H pane. Each swatch is filled
// with its colour under `swatchAlpha`; the highlight starts on the first
// swatch whose red, green and blue are those of `highlighted`, else there is
// no frame until the first select. Returns the colours, opaque, in order.
std::vector<uint32_t> buildPalette(FakeButtonBox& box, PaneWnd* owner, int paneWidth, int paneHeight,
                                   uint32_t highlighted, uint32_t swatchAlpha);

// Places the slider of a pane `paneWidth` wide, owner `owner`, and sets it
// to `width`; a value away from 0 posts UM_SLIDER_CHANGED, whose handling
// writes the pane's first record.
void placeWidthSlider(FakeSlider& slider, PaneWnd* owner, int paneWidth, const QImage& knob, float width);
// The width the slider shows: 1 at its left end, 58 at its right (not
// rounded).
float sliderWidth(const FakeSlider& slider);

// Left edge of the preview disc; its top is kGap.
constexpr int discLeft(int paneWidth) { return paneWidth - kGap - kDisc - kPaletteWidth; }
// The 64 x 64 disc filled with the tiled `tile` (white without one).
void drawDisc(QPainter& painter, int paneWidth, const QImage& tile);
// The dot of `colour` in the disc, diameter trunc(width), antialiased
// (left on afterwards).
void drawWidthDot(QPainter& painter, int paneWidth, uint32_t colour, float width);

}  // namespace colour_width
