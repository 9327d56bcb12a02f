/*
 * Lets the user pick a shape kind, a colour and a line width, and passes the three on together to
 * the canvas. Mouse events go to the fake controls, whose results come back as messages to
 * paneMessage; that updates shapeKind_, colour_ or width_ and calls writeShape. Painting lays the
 * preview dot and the controls over a cached still picture. The pane's size is fixed in the
 * constructor before any control is placed, because the whole layout is computed from it.
 */
#include "whiteboard/panes/pane_shape.h"

#include "whiteboard/graphics_view.h"

#include <QPainter>

#include <algorithm>

using namespace colour_width;

namespace {
constexpr int kBackgroundId = 2096;
constexpr int kDiscTextureId = 2022;
constexpr int kKnobId = 2023;
constexpr int kDefaultWidth = 524, kDefaultHeight = 256;
// Per shape kind: its picture.
constexpr int kShapePictures[PaneShape::kKinds] = {2086, 2084, 2085, 2087, 2088, 2046, 2045,
                                                   2043, 2044, 2047, 2048, 2065, 2063, 2064};
// Fourteen kinds at five per row give rows of 5, 5 and 4.
constexpr int kPerRow = 5;

QImage paneImage(const PanePictures& pictures, int id) { return panePicture(pictures, id, "shape pane"); }
}  // namespace

PaneShape::PaneShape(QWidget* board, GraphicsView& canvas, const PanePictures& pictures)
    : PaneWnd(board), canvas_(canvas)
{
    setObjectName("PaneShape");
    setCapturesMouse(true);
    background_ = paneImage(pictures, kBackgroundId);
    discTexture_ = paneImage(pictures, kDiscTextureId);
    // Must come before width() and height() are read below. Without a background picture the pane
    // still gets 524 x 256, so the controls keep a usable layout.
    resize(background_.isNull() ? QSize(kDefaultWidth, kDefaultHeight) : background_.size());
    const int w = width(), h = height();
    // The palette holds no pure red: no frame until the first pick.
    palette_ = buildPalette(paletteBox_, this, w, h, colour_, kSwatchAlpha);
    // Posts the change whose handling writes the first record.
    placeWidthSlider(slider_, this, w, paneImage(pictures, kKnobId), width_);
    placeShapeButtons(pictures, w, h);
}

void PaneShape::placeShapeButtons(const PanePictures& pictures, int w, int h)
{
    // The buttons are square, so the side is the smaller of what five columns and three rows
    // allow. Integer division drops the remainder, so the grid may end a few pixels short.
    const int side = std::min((w - 4 * kGap - kPaletteWidth - 6 * kGap) / 5, (h - kDisc - kBottom - 6 * kGap) / 3);
    const int step = (w - 4 * kGap - kPaletteWidth - kGap) / 5;
    const int top = kDisc + 2 * kGap;
    for (int k = 0; k < kKinds; ++k) {
        // Kind 7, for example, lands in row 1, column 2. The first row starts one kGap further
        // right than the other two.
        const int row = k / kPerRow, column = k % kPerRow;
        const int rowX = row == 0 ? 5 * kGap : 4 * kGap;
        FakeButton& b = shapeButtons_[size_t(k)];
        b.style = FakeButton::PICTURE;
        b.margin = 0;
        b.checkable = true;
        b.owner = this;
        b.setSize(side, side);
        b.setPosition(rowX + column * step, top + row * (side + kGap));
        b.setNormalPicture(paneImage(pictures, kShapePictures[k]));
    }
    // Matches the initial shapeKind_; from here on shapeClicked keeps exactly one button checked.
    shapeButtons_[size_t(shapeKind_)].setChecked(true);
}

void PaneShape::composeStill(int w, int h)
{
    still_ = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    // Opaque black underneath, so translucent background pixels blend with black, and a missing
    // background leaves a black pane instead of uninitialised pixels.
    still_.fill(0xFF000000u);
    QPainter painter(&still_);
    if (!background_.isNull())
        painter.drawImage(QRect(0, 0, w, h), background_);
    drawDisc(painter, w, discTexture_);
}

void PaneShape::paintPane(QPainter& painter, const QRect& area)
{
    // A null QImage has size 0 x 0, so the first paint composes the still picture; later paints
    // reuse it until the size differs.
    if (still_.size() != area.size())
        composeStill(area.width(), area.height());
    painter.drawImage(0, 0, still_);
    // Drawn on every paint rather than into still_, since it depends on the current colour and
    // width.
    drawWidthDot(painter, area.width(), colour_, width_);
    for (FakeButton& b : shapeButtons_)
        b.draw(painter);
    paletteBox_.draw(painter);
    slider_.draw(painter);
}

void PaneShape::paneMouseDown(int x, int y)
{
    // Every control is offered the press; the pane itself does no hit testing.
    for (FakeButton& b : shapeButtons_)
        b.onMouseDown(x, y);
    paletteBox_.onMouseDown(x, y);
    slider_.onMouseDown(x, y);
    redraw();
}

// No repaint: a release on a shape button is a click, whose handling
// repaints.
void PaneShape::paneMouseUp(int x, int y)
{
    for (FakeButton& b : shapeButtons_)
        b.onMouseUp(x, y);
    paletteBox_.onMouseUp(x, y);
    slider_.onMouseUp(x, y);
}

void PaneShape::paneMouseMove(int x, int y)
{
    if (slider_.onMouseMove(x, y))
        redraw();
}

bool PaneShape::controlTimer(uint64_t controlId) { return paletteBox_.onTimer(controlId); }

// Control ids arrive in wParam and are compared with the pane's own controls, so a message with an
// unknown id changes no state.
void PaneShape::paneMessage(int message, intptr_t wParam, intptr_t lParam)
{
    const uint64_t id = uint64_t(wParam);
    switch (message) {
    case UM_BUTTON_CLICK:
        for (int k = 0; k < kKinds; ++k)
            if (shapeButtons_[size_t(k)].id() == id)
                return shapeClicked(k);
        // The box ignores buttons that are not its own.
        for (const auto& b : paletteBox_.buttons())
            if (b->id() == id)
                paletteBox_.select(b.get());
        redraw();
        break;
    case UM_BOX_SELECT:
        // The sign is tested before the cast, because a negative lParam cast to size_t would
        // become a huge index. An index equal to palette_.size() is ignored too.
        if (id == paletteBox_.id() && lParam >= 0 && size_t(lParam) < palette_.size()) {
            colour_ = palette_[size_t(lParam)];
            writeShape();
        }
        break;
    case UM_SLIDER_CHANGED:
        // Repainted here: the press and move repaints ran before this
        // change arrived, and a release does not repaint, so the dot would
        // keep the width before the last change.
        if (id == slider_.id()) {
            // The width is read from the slider itself, not from the message's parameters.
            width_ = sliderWidth(slider_);
            writeShape();
            redraw();
        }
        break;
    default: break;
    }
}

void PaneShape::shapeClicked(int kind)
{
    // Checks the clicked button and unchecks the other thirteen, so clicking the current kind
    // again leaves it checked.
    for (int k = 0; k < kKinds; ++k)
        shapeButtons_[size_t(k)].setChecked(k == kind);
    shapeKind_ = kind;
    writeShape();
    redraw();
}

// Sends all three values each time, so a change to one never leaves the canvas with an older value
// of the others.
void PaneShape::writeShape() { canvas_.setShapeStyle(shapeKind_, colour_, width_); }
