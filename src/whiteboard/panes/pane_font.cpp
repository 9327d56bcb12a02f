/*
 * Edits one text style record through buttons, a slider and a palette, and shows the result in a
 * live preview. Mouse events are passed to the controls, whose messages return through
 * paneMessage; the handlers there write the choice into style_ and call changed, which hands the
 * record to the sink and repaints. The constructor first sets the starting style and then brings
 * the controls into line with it, so the two agree before the first event.
 */
#include "whiteboard/panes/pane_font.h"

#include "whiteboard/board_utilities.h"
#include "whiteboard/panes/pane_brush.h"
#include "platform/logger.h"

#include <QPainter>

#include <cmath>

namespace {
constexpr int kBackgroundId = 2077;  // the pen pane's
constexpr int kKnobId = 2023;
constexpr int kDefaultWidth = 553, kDefaultHeight = 287;
constexpr int kButtonSide = 32;
constexpr int kAlignmentPictures[3] = {2069, 2067, 2070};  // left, centre, right
constexpr int kBoldId = 2090, kItalicId = 2091;
constexpr uint32_t kHatchInk = 0xFFE6E6E6u, kHatchPaper = 0xFFFAFAFAu;

// Our layout, left of the palette: a row of buttons, the slider, the preview.
constexpr int kLeft = 18, kButtonRowY = 14;
constexpr int kBoldX = 150, kItalicX = 190;
constexpr int kSliderY = 58, kSliderWidth = 310, kSliderThickness = 10;
constexpr int kPreviewY = 88;

// A missing picture is logged and gives a null image, which the constructor and paintPane test for
// before they use the background.
QImage paneImage(const PanePictures& pictures, int id)
{
    const auto it = pictures.find(id);
    if (it != pictures.end())
        return it->second.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    logout("font pane: picture %d missing", id);
    return {};
}

// A checkable 32 x 32 picture button at (x, y).
void toggleButton(FakeButton& b, const PanePictures& pictures, int pictureId, int x, int y, PaneWnd* owner)
{
    b.style = FakeButton::PICTURE;
    b.margin = 0;
    b.checkable = true;
    b.owner = owner;
    b.setPosition(x, y);
    b.setSize(kButtonSide, kButtonSide);
    b.setNormalPicture(paneImage(pictures, pictureId));
}
}  // namespace

// The slider's 0 .. 1 maps onto 8 .. 72 and the fraction is dropped: 0.25 gives 8 + 16 = 24, while
// 0.99 gives 71.36 and so 71. Within that range, 72 is reached only at the very end of the slider.
int32_t PaneFont::sizeForValue(float value)
{
    return int32_t(std::trunc(float(kMinSize) + value * float(kMaxSize - kMinSize)));
}

PaneFont::PaneFont(QWidget* board, const PanePictures& pictures, StyleSink sink)
    : PaneWnd(board), sink_(std::move(sink))
{
    setObjectName("PaneFont");
    setCapturesMouse(true);
    // Fully opaque red, so it equals no palette entry: those carry alpha 0xFE.
    style_.colour = 0xFFFF0000u;
    style_.size = 24;
    style_.fontFamily = L"Arial";
    style_.alignment = LEFT;
    for (const wchar_t* name : {L"Arial", L"宋体", L"新宋体", L"黑体", L"微软雅黑", L"Times New Roman", L"Segoe Script",
                                L"Courier New", L"Comic Sans MS"})
        families_.push_back(name[0] < 0x80 ? std::wstring(name) : translateText(name, "PaneFont"));
    sample_ = translateText(L"Font sample 字体样本", "PaneFont");

    background_ = paneImage(pictures, kBackgroundId);
    // The size must be settled before the preview and the palette are placed, since both are
    // measured from the pane's edges.
    resize(background_.isNull() ? QSize(kDefaultWidth, kDefaultHeight) : background_.size());
    const int w = width(), h = height();

    alignmentBox_.owner = this;
    alignmentBox_.x = kLeft, alignmentBox_.y = kButtonRowY;
    // Three buttons of 32 and two gaps of 8 make 112. The buttons start at 0, 40 and 80, so the
    // last one ends exactly at the box's edge.
    alignmentBox_.width = 3 * kButtonSide + 2 * 8, alignmentBox_.height = kButtonSide;
    for (int i = 0; i < 3; ++i) {
        auto b = std::make_unique<FakeButton>();
        toggleButton(*b, pictures, kAlignmentPictures[i], i * (kButtonSide + 8), 0, this);
        alignmentBox_.add(std::move(b));
    }
    // The first button matches the starting alignment, LEFT. The highlight's position and target
    // are set to the same point, so it starts out at rest on that button.
    FakeButton& left = *alignmentBox_.buttons().front();
    left.setChecked(true);
    alignmentBox_.highlightX = alignmentBox_.targetX = left.x;
    alignmentBox_.highlightY = alignmentBox_.targetY = left.y;

    toggleButton(bold_, pictures, kBoldId, kBoldX, kButtonRowY, this);
    toggleButton(italic_, pictures, kItalicId, kItalicX, kButtonRowY, this);

    slider_.setRect(kLeft, kSliderY, kSliderWidth, kSliderThickness);
    slider_.setKnobPicture(paneImage(pictures, kKnobId));
    // The inverse of sizeForValue: (24 - 8) / 64 = 0.25, which converts back to 24.
    slider_.setValue(float(style_.size - kMinSize) / float(kMaxSize - kMinSize));
    // Owned after the first value: the start-up record is no change.
    slider_.owner = this;

    // The preview takes the height left under the slider, less the bottom margin: 287 - 16 - 88 =
    // 183 at the default size.
    preview_ = QRect(kLeft, kPreviewY, kSliderWidth, h - kBottom - kPreviewY);
    buildPalette(w, h);
}

// Places the colour grid against the right edge, five columns by six rows. It measures 201 x 240,
// so in a default pane it starts at x 352, clear of the slider's end at 328, and at y (287 - 16 -
// 240) / 2 + 2 = 17.
void PaneFont::buildPalette(int w, int h)
{
    const int paletteWidth = 5 * kCell + 6 * kGap, paletteHeight = 6 * kCell + 7 * kGap;
    paletteBox_.x = w - paletteWidth;
    paletteBox_.y = (h - kBottom - paletteHeight) / 2 + 2;
    paletteBox_.width = paletteWidth;
    paletteBox_.height = paletteHeight;
    paletteBox_.owner = this;
    for (int i = 0; i < PaneBrush::kPaletteColours; ++i) {
        // The palette text's own alpha is replaced by 0xFE. The same value goes into palette_ and
        // the button, in the same order, so that a box index can look up its colour.
        const uint32_t c = (parseColor(kPenPaletteText[i]) & 0x00FFFFFFu) | 0xFE000000u;
        palette_.push_back(c);
        auto b = std::make_unique<FakeButton>();
        b->style = FakeButton::SWATCH;
        b->checkable = true;
        b->setSize(kCell, kCell);
        b->fillColour = c;
        // Filled row by row: colour 7 is in column 2 of row 1, at 6 + 2 x 39 = 84 across and 6 +
        // 39 = 45 down.
        b->setPosition(kGap + i % 5 * (kCell + kGap), kGap + i / 5 * (kCell + kGap));
        paletteBox_.add(std::move(b));
    }
}

void PaneFont::paintPane(QPainter& painter, const QRect& area)
{
    if (!background_.isNull())
        painter.drawImage(area, background_);
    alignmentBox_.draw(painter);
    bold_.draw(painter);
    italic_.draw(painter);
    slider_.draw(painter);
    paletteBox_.draw(painter);
    paintPreview(painter);
}

void PaneFont::paintPreview(QPainter& painter)
{
    // The paper colour goes first because a pattern brush paints only its lines and would leave
    // earlier pixels showing between them.
    painter.fillRect(preview_, QColor::fromRgba(kHatchPaper));
    painter.fillRect(preview_, QBrush(QColor::fromRgba(kHatchInk), Qt::DiagCrossPattern));
    QFont font(QString::fromStdWString(style_.fontFamily));
    // The size is in pixels, as QFont requires above zero; the slider's lower end of 8 keeps it
    // there.
    font.setPixelSize(style_.size);
    font.setBold(style_.bold);
    font.setItalic(style_.italic);
    font.setUnderline(style_.underline);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(style_.colour));
    // Values other than CENTRE and RIGHT are drawn as left aligned.
    const Qt::Alignment across = style_.alignment == CENTRE ? Qt::AlignHCenter
                                 : style_.alignment == RIGHT ? Qt::AlignRight
                                                             : Qt::AlignLeft;
    painter.drawText(preview_.adjusted(kGap, kGap, -kGap, -kGap), int(across | Qt::AlignVCenter | Qt::TextWordWrap),
                     QString::fromStdWString(sample_));
}

void PaneFont::paneMouseDown(int x, int y)
{
    // The controls all receive the press and are left to decide from the coordinates whether it
    // concerns them; the pane repaints once afterwards.
    alignmentBox_.onMouseDown(x, y);
    paletteBox_.onMouseDown(x, y);
    bold_.onMouseDown(x, y);
    italic_.onMouseDown(x, y);
    slider_.onMouseDown(x, y);
    redraw();
}

void PaneFont::paneMouseUp(int x, int y)
{
    alignmentBox_.onMouseUp(x, y);
    paletteBox_.onMouseUp(x, y);
    bold_.onMouseUp(x, y);
    italic_.onMouseUp(x, y);
    slider_.onMouseUp(x, y);
    redraw();
}

void PaneFont::paneMouseMove(int x, int y)
{
    // Only the slider follows the mouse, and the pane repaints only when it returns true, which
    // spares a repaint for other moves.
    if (slider_.onMouseMove(x, y))
        redraw();
}

bool PaneFont::controlTimer(uint64_t controlId)
{
    // The palette is asked only when the alignment box returns false for this id.
    return alignmentBox_.onTimer(controlId) || paletteBox_.onTimer(controlId);
}

void PaneFont::paneMessage(int message, intptr_t wParam, intptr_t lParam)
{
    const uint64_t id = uint64_t(wParam);
    switch (message) {
    case UM_BUTTON_CLICK: buttonClicked(id); break;
    case UM_BOX_SELECT: boxSelected(id, int(lParam)); break;
    case UM_SLIDER_CHANGED:
        if (id == slider_.id()) {
            style_.size = sizeForValue(slider_.getValue());
            changed();
        }
        break;
    default: break;
    }
}

// Bold and italic are toggled here and the new state is copied into the style. A button inside a
// box is only selected in its box; the style follows in boxSelected, which is why that path
// repaints without calling changed.
void PaneFont::buttonClicked(uint64_t id)
{
    if (id == bold_.id() || id == italic_.id()) {
        FakeButton& b = id == bold_.id() ? bold_ : italic_;
        b.setChecked(!b.isChecked());
        (id == bold_.id() ? style_.bold : style_.italic) = b.isChecked();
        return changed();
    }
    for (FakeButtonBox* box : {&alignmentBox_, &paletteBox_})
        for (const auto& b : box->buttons())
            if (b->id() == id) {
                box->select(b.get());
                redraw();
                return;
            }
}

// Alignment buttons were added as left, centre, right, so their index is the Alignment value
// itself. An unknown box or an index out of range returns before the sink is called.
void PaneFont::boxSelected(uint64_t boxId, int index)
{
    if (boxId == alignmentBox_.id() && index >= 0 && index < 3)
        style_.alignment = index;
    else if (boxId == paletteBox_.id() && index >= 0 && size_t(index) < palette_.size())
        style_.colour = palette_[size_t(index)];
    else
        return;
    changed();
}

void PaneFont::changed()
{
    // An empty std::function would throw when called, so a pane without a sink just repaints.
    if (sink_)
        sink_(style_);
    redraw();
}
