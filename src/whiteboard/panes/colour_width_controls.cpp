/*
 * Lays out and draws the shared colour and width controls from the constants in the header; the
 * functions keep no state and work on the box, slider and painter passed in. buildPalette and
 * placeWidthSlider set up the controls, and sliderWidth turns the slider's position back into a
 * width. When painting, drawDisc has to come before drawWidthDot, as the dot lies on the disc.
 */
#include "whiteboard/panes/colour_width_controls.h"

#include "whiteboard/board_utilities.h"
#include "platform/logger.h"

#include <QPainter>

#include <cmath>

namespace colour_width {

const char* const kPaletteText[kPaletteColours] = {
    "#ffa735", "#ffe671", "#23e8d3", "#a97fff", "#ff2b44", "#ff7e16", "#a7f133", "#14cee4", "#9d3cf7", "#312cef",
    "#ff4318", "#3dd828", "#2a98ff", "#d725f7", "#13961f", "#c50000", "#139e37", "#185fee", "#a900ab", "#4891ff",
    "#8d0000", "#066738", "#1736bd", "#7d0082", "#690fff", "#ffffff", "#eeeeee", "#c8c8c8", "#717171", "#000000",
};

QImage panePicture(const PanePictures& pictures, int id, const char* paneName)
{
    const auto it = pictures.find(id);
    if (it != pictures.end())
        return it->second.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    logout("%s: picture %d missing", paneName, id);
    return {};
}

void startHighlightOn(FakeButtonBox& box, FakeButton& button)
{
    button.setChecked(true);
    // Current and target position are set together, so the frame appears in place without sliding.
    box.highlightX = box.targetX = button.x;
    box.highlightY = box.targetY = button.y;
}

std::vector<uint32_t> buildPalette(FakeButtonBox& box, PaneWnd* owner, int paneWidth, int paneHeight,
                                   uint32_t highlighted, uint32_t swatchAlpha)
{
    box.x = paneWidth - kPaletteWidth;
    // A pane 300 high gives (300 - 16 - 240) / 2 + 2 = 24.
    box.y = (paneHeight - kBottom - kPaletteHeight) / 2 + 2;
    box.width = kPaletteWidth;
    box.height = kPaletteHeight;
    box.owner = owner;
    std::vector<uint32_t> palette;
    bool framed = false;
    for (int i = 0; i < kPaletteColours; ++i) {
        const uint32_t c = parseColor(kPaletteText[i]) | 0xFF000000u;
        palette.push_back(c);
        auto b = std::make_unique<FakeButton>();
        b->style = FakeButton::SWATCH;
        b->checkable = true;
        b->setSize(kCell, kCell);
        b->fillColour = makeArgb(int(c), int(swatchAlpha));
        // Positions count from the box's corner. Swatch 7 is column 2, row 1, so it lies at (84,
        // 45).
        b->setPosition(kGap + i % 5 * (kCell + kGap), kGap + i / 5 * (kCell + kGap));
        // The reference is taken before the pointer is moved into the box; b is null afterwards.
        FakeButton& added = *b;
        box.add(std::move(b));
        // Alpha is masked out of both colours, so a translucent pen colour still finds its swatch.
        if (!framed && (c & 0x00FFFFFFu) == (highlighted & 0x00FFFFFFu)) {
            startHighlightOn(box, added);
            framed = true;
        }
    }
    return palette;
}

void placeWidthSlider(FakeSlider& slider, PaneWnd* owner, int paneWidth, const QImage& knob, float width)
{
    // The bar is 10 high from y 33, which centres it on the disc's middle at 38. In a pane 600
    // wide it is 323 long and ends at 329, the disc's left edge.
    slider.setRect(kGap, kDisc / 2 - kDisc / 12 + kGap, paneWidth - 2 * kGap - kDisc - kPaletteWidth, kDisc / 6);
    slider.setKnobPicture(knob);
    slider.owner = owner;
    // Maps 1 to 58 onto 0 to 1, so 29.5 gives 0.5. The owner is set first because a changed value
    // posts a message.
    slider.setValue((width - kMinWidth) / (kMaxWidth - kMinWidth));
}

float sliderWidth(const FakeSlider& slider) { return (kMaxWidth - kMinWidth) * slider.getValue() + kMinWidth; }

void drawDisc(QPainter& painter, int paneWidth, const QImage& tile)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile.isNull() ? QBrush(Qt::white) : QBrush(tile));
    painter.drawEllipse(QRect(discLeft(paneWidth), kGap, kDisc, kDisc));
}

void drawWidthDot(QPainter& painter, int paneWidth, uint32_t colour, float width)
{
    const int left = discLeft(paneWidth);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(colour));
    const int diameter = int(std::trunc(width));
    // The disc's centre is 32 pixels in from its edges. A width of 10 puts the dot at left + 27, y
    // 33, with diameter 10.
    painter.drawEllipse(QRect(int(std::trunc(left + kDisc / 2 - width * 0.5f)),
                              int(std::trunc(kGap + kDisc / 2 - width * 0.5f)), diameter, diameter));
}

}  // namespace colour_width
