/*
 * Builds and runs the pen pane: pen kind buttons, a width slider, and a palette, texture box and
 * stamp box sharing one place. Presses and releases go to all controls, which answer with posted
 * messages, so the pen state changes in paneMessage() and not in the mouse handlers. A click on a
 * box's button leads to select(), whose own message then brings the index to boxSelected(). Kind,
 * colour, width and picture are held here and reach the canvas together through writePen().
 */
#include "whiteboard/panes/pane_brush.h"

#include "whiteboard/graphics_view.h"

#include <QPainter>

namespace {
constexpr int kBackgroundId = 2077;
constexpr int kDiscTextureId = 2022;
constexpr int kShelfId = 2097;
constexpr int kKnobId = 2023;
constexpr int kDefaultWidth = 553, kDefaultHeight = 287;
constexpr int kKindWidth = 32, kKindHeight = 101;
// Per pen kind: its picture and its button's x.
constexpr int kKindPictures[PaneBrush::kKinds] = {2078, 2082, 2079, 2080, 2083, 2081};
// Buttons 32 wide at a pitch of 52, so 20 lies between neighbours. The index in both tables is the
// pen kind itself, the number kindClicked() stores and setPen() receives; reordering one table
// alone would put a picture on the wrong pen.
constexpr int kKindX[PaneBrush::kKinds] = {18, 70, 122, 174, 226, 278};

QImage paneImage(const PanePictures& pictures, int id) { return colour_width::panePicture(pictures, id, "pen pane"); }
}  // namespace

PaneBrush::PaneBrush(QWidget* board, GraphicsView& canvas, const PanePictures& pictures,
                     const std::vector<QImage>& textures, const std::vector<QImage>& stamps, bool annotationMode)
    : PaneWnd(board), canvas_(canvas), textures_(textures), stamps_(stamps)
{
    setObjectName("PaneBrush");
    setCapturesMouse(true);
    background_ = paneImage(pictures, kBackgroundId);
    discTexture_ = paneImage(pictures, kDiscTextureId);
    shelf_ = paneImage(pictures, kShelfId);
    // Must come before the layout below, which is measured from this width and height. Without a
    // background picture the default size keeps the pane usable.
    resize(background_.isNull() ? QSize(kDefaultWidth, kDefaultHeight) : background_.size());
    const int w = width(), h = height();

    buildPalette(w, h);

    // Posts the change whose handling writes the first pen (after the
    // construction, so that the annotation colour below is in it).
    colour_width::placeWidthSlider(slider_, this, w, paneImage(pictures, kKnobId), width_);

    const int kindY = h - kBottom - kGap - 125;
    for (int i = 0; i < kKinds; ++i) {
        MyButton2& b = kindButtons_[size_t(i)];
        b.setPosition(kKindX[i], kindY);
        b.setSize(kKindWidth, kKindHeight);
        b.checkable = true;
        b.owner = this;
        b.setNormalPicture(paneImage(pictures, kKindPictures[i]));
    }
    kindButtons_[0].raiseAtOnce();

    // Needs the palette's rectangle, so it follows buildPalette(). The owner must be set before
    // buildPictureBox(), because add() hands it on to each button. Both boxes stay hidden until
    // kindClicked() shows one.
    for (FakeButtonBox* box : {&textureBox_, &stampBox_}) {
        box->x = paletteBox_.x, box->y = paletteBox_.y;
        box->width = paletteBox_.width, box->height = paletteBox_.height;
        box->owner = this;
        box->visible = false;
    }
    buildPictureBox(textureBox_, textures_, int(kCell * 2.2), 2, 8);
    buildPictureBox(stampBox_, stamps_, int(kCell * 1.6), 3, 5);

    if (annotationMode)
        colour_ = 0xFFFF0000u;
}

void PaneBrush::buildPalette(int w, int h)
{
    // The highlight starts on the white swatch, also in annotation mode.
    palette_ = colour_width::buildPalette(paletteBox_, this, w, h, colour_, 0xFFu);
}

void PaneBrush::buildPictureBox(FakeButtonBox& box, const std::vector<QImage>& pictures, int side, int perRow,
                                int margin)
{
    // The width left over is shared between the gaps, the two outer ones included. For example, a
    // palette 200 wide with three pictures of 50 gives gaps of 12 and columns at 12, 74 and 136.
    const int gapX = (kPaletteWidth - perRow * side) / (perRow + 1);
    for (size_t i = 0; i < pictures.size(); ++i) {
        auto b = std::make_unique<FakeButton>();
        b->style = FakeButton::PICTURE;
        b->margin = margin;
        b->checkable = true;
        b->setSize(side, side);
        // Fills row by row: with three in a row, picture 4 goes to column 1 of row 1. The order
        // matters, because boxSelected() uses a button's index as the picture's index.
        b->setPosition(gapX + int(i) % perRow * (side + gapX), kGap + int(i) / perRow * (side + kGap));
        b->setNormalPicture(pictures[i]);
        box.add(std::move(b));
    }
    // An empty list leaves the box without buttons, and front() on an empty vector is undefined.
    if (!box.buttons().empty())
        colour_width::startHighlightOn(box, *box.buttons().front());
}

// Draws the parts that do not change with the pen into one picture. The opaque black fill comes
// first, so that no transparent pixels remain when the background is missing or see-through.
void PaneBrush::composeStill(int w, int h)
{
    still_ = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    still_.fill(0xFF000000u);
    QPainter painter(&still_);
    if (!background_.isNull())
        painter.drawImage(QRect(0, 0, w, h), background_);
    colour_width::drawDisc(painter, w, discTexture_);
    const MyButton2& first = kindButtons_[0];
    // The shelf's middle lies on the lower edge of the pen buttons.
    if (!shelf_.isNull())
        painter.drawImage(0, first.y + first.height - shelf_.height() / 2, shelf_);
}

void PaneBrush::paintPane(QPainter& painter, const QRect& area)
{
    const int w = area.width(), h = area.height();
    // Composed at the first paint and again only when the size changes; other paints just copy it.
    if (still_.size() != area.size())
        composeStill(w, h);
    // The dot is drawn after the shelf here; the two never overlap (the
    // disc ends at y 70, the shelf starts at 219).
    painter.drawImage(0, 0, still_);
    colour_width::drawWidthDot(painter, w, colour_, width_);
    // Drawn over the shelf at each paint, as these change with state. All three boxes are called,
    // but a hidden one draws nothing.
    for (MyButton2& b : kindButtons_)
        b.draw(painter);
    paletteBox_.draw(painter);
    textureBox_.draw(painter);
    stampBox_.draw(painter);
    slider_.draw(painter);
}

void PaneBrush::paneMouseDown(int x, int y)
{
    for (MyButton2& b : kindButtons_)
        b.onMouseDown(x, y);
    for (FakeButtonBox* box : {&paletteBox_, &textureBox_, &stampBox_})
        box->onMouseDown(x, y);
    slider_.onMouseDown(x, y);
    redraw();
}

// All controls hear the release wherever it happens, since a pressed button or slider ends its
// press only here.
void PaneBrush::paneMouseUp(int x, int y)
{
    for (MyButton2& b : kindButtons_)
        b.onMouseUp(x, y);
    for (FakeButtonBox* box : {&paletteBox_, &textureBox_, &stampBox_})
        box->onMouseUp(x, y);
    slider_.onMouseUp(x, y);
    redraw();
}

void PaneBrush::paneMouseMove(int x, int y)
{
    // Only a drag of the knob changes the look, so other moves cost no repaint.
    if (slider_.onMouseMove(x, y))
        redraw();
}

// The first control that knows the id takes the tick, and false means that none here does.
bool PaneBrush::controlTimer(uint64_t controlId)
{
    for (FakeButtonBox* box : {&paletteBox_, &textureBox_, &stampBox_})
        if (box->onTimer(controlId))
            return true;
    for (MyButton2& b : kindButtons_)
        if (b.onTimer(controlId))
            return true;
    return false;
}

void PaneBrush::paneMessage(int message, intptr_t wParam, intptr_t lParam)
{
    // wParam holds the id of the button, box or slider that posted, depending on the message.
    const uint64_t id = uint64_t(wParam);
    switch (message) {
    case UM_BUTTON_CLICK: {
        for (int j = 0; j < kKinds; ++j)
            if (kindButtons_[size_t(j)].id() == id)
                return kindClicked(j);
        for (FakeButtonBox* box : {&paletteBox_, &textureBox_, &stampBox_})
            for (const auto& b : box->buttons())
                if (b->id() == id) {
                    // Each box ignores buttons that are not its own.
                    for (FakeButtonBox* each : {&paletteBox_, &textureBox_, &stampBox_})
                        each->select(b.get());
                    redraw();
                    return;
                }
        break;
    }
    case UM_BOX_SELECT: boxSelected(id, int(lParam)); break;
    case UM_SLIDER_CHANGED:
        // Repainted here: the slider's change arrives after the press, move
        // and release repaints, which drew the width dot at the old width.
        if (id == slider_.id()) {
            width_ = colour_width::sliderWidth(slider_);
            writePen();
            redraw();
        }
        break;
    default: break;
    }
}

// Compares addresses and not pixels, so two equal pictures in different lists stay distinct. A
// null pointer is in no list.
bool PaneBrush::isOneOf(const QImage* picture, const std::vector<QImage>& list)
{
    for (const QImage& each : list)
        if (picture == &each)
            return true;
    return false;
}

// A picture already from the kind's own list is kept, otherwise the list's first is taken, or null
// when the list is empty. The other kinds leave picture_ alone. All of this precedes writePen(),
// so that the canvas never gets a stamp for the texture pen.
void PaneBrush::kindClicked(int kind)
{
    if (kind == PEN_TEXTURE && !isOneOf(picture_, textures_))
        picture_ = textures_.empty() ? nullptr : &textures_.front();
    if (kind == PEN_STAMP && !isOneOf(picture_, stamps_))
        picture_ = stamps_.empty() ? nullptr : &stamps_.front();
    for (int j = 0; j < kKinds; ++j)
        kindButtons_[size_t(j)].setChecked(j == kind);
    penKind_ = kind;
    colour_ = strokeColour(kind, colour_);
    writePen();
    textureBox_.visible = kind == PEN_TEXTURE;
    stampBox_.visible = kind == PEN_STAMP;
    // Exactly one of the three boxes is visible after this, which matters because they overlap and
    // hidden ones ignore presses.
    paletteBox_.visible = kind != PEN_TEXTURE && kind != PEN_STAMP;
    redraw();
}

// The index is checked against the list it will be used on. A message from an unknown box or with
// an index out of range leaves the pen unwritten.
void PaneBrush::boxSelected(uint64_t boxId, int index)
{
    if (index < 0)
        return;
    // The colour passes through strokeColour() with the current kind, as it does in kindClicked(),
    // so the order of choosing pen and colour does not skip that step.
    if (boxId == paletteBox_.id() && size_t(index) < palette_.size())
        colour_ = strokeColour(penKind_, palette_[size_t(index)]);
    else if (boxId == textureBox_.id() && size_t(index) < textures_.size())
        picture_ = &textures_[size_t(index)];
    else if (boxId == stampBox_.id() && size_t(index) < stamps_.size())
        picture_ = &stamps_[size_t(index)];
    else
        return;
    writePen();
}

// Sends all four values each time, so a change to one member takes effect on the canvas only once
// this is called.
void PaneBrush::writePen() { canvas_.setPen(penKind_, colour_, width_, picture_); }
