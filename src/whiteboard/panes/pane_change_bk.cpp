/*
 * Paints six colour swatches over a panel picture and turns a click on one into the canvas's new
 * background. The constructor fills the swatches from a fixed table and makes the pane their
 * owner. Presses and releases go to each swatch in turn, and paneMessage maps the button id of a
 * click to a table index for choose, which is also public and does the same work without a click.
 */
#include "whiteboard/panes/pane_change_bk.h"

#include "whiteboard/board_utilities.h"
#include "whiteboard/graphics_view.h"
#include "platform/logger.h"

#include <QPainter>

namespace {
constexpr int kBackgroundId = 2122;
constexpr int kDefaultWidth = 503, kDefaultHeight = 287;
constexpr int kSwatchWidth = 124, kSwatchHeight = 64;

// One swatch: its top left corner in the pane, its colour as text, and its optional tile.
struct SwatchLayout {
    int x, y;
    const char* colour;
    // Index into the board's tile list, -1 for a plain colour.
    int tile;
};
constexpr SwatchLayout kLayout[PaneChangeBK::kSwatches] = {
    {18, 53, "#fe353b40", 0},   {190, 53, "#fe323333", -1},  {362, 53, "#fe7ba7b3", -1},
    {18, 170, "#feccd5da", -1}, {190, 170, "#fefaf6c1", -1}, {362, 170, "#fefbf5c3", 1},
};
}  // namespace

PaneChangeBK::PaneChangeBK(QWidget* board, GraphicsView& canvas, const PanePictures& pictures,
                           const std::vector<QImage>& tiles)
    : PaneWnd(board), canvas_(canvas), tiles_(tiles)
{
    setObjectName("PaneChangeBK");
    if (const auto it = pictures.find(kBackgroundId); it != pictures.end())
        background_ = it->second.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    else
        logout("background pane: picture %d missing", kBackgroundId);
    // Without the picture the default size still holds the table: the last swatch ends at 362 +
    // 124 = 486 across and 170 + 64 = 234 down, inside 503 x 287.
    resize(background_.isNull() ? QSize(kDefaultWidth, kDefaultHeight) : background_.size());
    for (int i = 0; i < kSwatches; ++i) {
        FakeButton& b = swatches_[size_t(i)];
        b.style = FakeButton::SWATCH;
        b.owner = this;
        b.setPosition(kLayout[i].x, kLayout[i].y);
        b.setSize(kSwatchWidth, kSwatchHeight);
        b.fillColour = parseColor(kLayout[i].colour);
    }
}

void PaneChangeBK::choose(int index)
{
    if (index < 0 || index >= kSwatches)
        return;
    // A tile of -1 wraps to a huge size_t here, so the sign is tested on the int before the
    // wrapped value is used. A tile beyond the list gives the plain colour with a null picture.
    const size_t tile = size_t(kLayout[index].tile);
    const bool tiled = kLayout[index].tile >= 0 && tile < tiles_.size();
    // The board's background is opaque whatever the swatch's alpha.
    canvas_.setBackground(swatches_[size_t(index)].fillColour | 0xFF000000u, tiled ? tiles_[tile] : QImage());
}

void PaneChangeBK::paintPane(QPainter& painter, const QRect& area)
{
    if (!background_.isNull())
        painter.drawImage(area, background_);
    for (FakeButton& b : swatches_)
        b.draw(painter);
}

void PaneChangeBK::paneMouseDown(int x, int y)
{
    for (FakeButton& b : swatches_)
        b.onMouseDown(x, y);
    redraw();
}

void PaneChangeBK::paneMouseUp(int x, int y)
{
    for (FakeButton& b : swatches_)
        b.onMouseUp(x, y);
    redraw();
}

void PaneChangeBK::cancelPresses()
{
    // The flags are cleared directly, without passing a release to the swatches.
    for (FakeButton& b : swatches_)
        b.pressed = false;
    redraw();
}

void PaneChangeBK::paneMessage(int message, intptr_t wParam, intptr_t)
{
    if (message != UM_BUTTON_CLICK)
        return;
    // Ids are compared, not positions; an id that belongs to no swatch changes nothing.
    for (int i = 0; i < kSwatches; ++i)
        if (swatches_[size_t(i)].id() == uint64_t(wParam))
            return choose(i);
}
