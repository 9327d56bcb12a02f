// FakeButton: press, click, check, and its four looks.
#include "whiteboard/panes/fake_controls.h"

#include "whiteboard/panes/pane_wnd.h"
#include "platform/quendra_ui.h"
#include "platform/window_message.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

// The header's extern declarations give these two external linkage. Without that include a const
// at namespace scope would stay private to this file, and other users of the names would not link.
const char* const kPaneLatinFont = "Liberation Sans";
const char* const kPaneChineseFont = "WenQuanYi Micro Hei";

namespace {
// Runs `map` over each pixel of a copy. The conversion to non-premultiplied ARGB32 lets `map` work
// on plain channel values, and the non-const scanLine() detaches shared data, so the caller's
// picture stays as it was.
template <typename Map>
QImage mapColours(const QImage& picture, Map map)
{
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < out.height(); ++row) {
        auto* p = reinterpret_cast<QRgb*>(out.scanLine(row));
        for (int col = 0; col < out.width(); ++col)
            p[col] = map(p[col]);
    }
    return out;
}

// Shared by captionRect() and drawPictureAndCaption(): the text must be measured with the same
// wrapping it is drawn with, or the rectangle would not fit the lines.
constexpr int kCaptionFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
}  // namespace

QImage halvedPicture(const QImage& picture)
{
    return mapColours(picture, [](QRgb c) { return qRgba(qRed(c) / 2, qGreen(c) / 2, qBlue(c) / 2, qAlpha(c)); });
}

QImage greyPicture(const QImage& picture)
{
    return mapColours(picture, [](QRgb c) {
        // White sums to 765 and gives 229, black gives 0. An opaque pixel ends with alpha 102 (255
        // x 0.4), a transparent one stays transparent.
        const int g = std::min(255, int(0.3 * (qRed(c) + qGreen(c) + qBlue(c))));
        return qRgba(g, g, g, int(qAlpha(c) * kDisabledOpacity));
    });
}

FakeButton::FakeButton() : id_(PaneWnd::newControlId()) {}

// Drops both derived looks, since halved() and grey() rebuild only when theirs is null. Without
// this the button would go on showing the old picture when pressed or disabled.
void FakeButton::setNormalPicture(QImage picture)
{
    normal_ = std::move(picture);
    halved_ = QImage();
    grey_ = QImage();
}

// Made on first use, so a button that is never pressed or checked costs no second picture. With no
// normal picture the result is a null image.
const QImage& FakeButton::halved()
{
    if (halved_.isNull() && !normal_.isNull())
        halved_ = halvedPicture(normal_);
    return halved_;
}

const QImage& FakeButton::grey()
{
    if (grey_.isNull() && !normal_.isNull())
        grey_ = greyPicture(normal_);
    return grey_;
}

// Id, pictures, text and the visible, enabled, checked and pressed states stay the button's own.
void FakeButton::copyGeometry(const FakeButton& model)
{
    x = model.x, y = model.y, width = model.width, height = model.height;
    margin = model.margin;
    style = model.style;
    owner = model.owner;
    checkable = model.checkable;
}

bool FakeButton::loadPictures(const std::map<int, QImage>& pictures, int normalId, int pressedId)
{
    // A missing picture clears the old one instead of leaving it. The pressed picture is looked up
    // even when the normal one is missing, so one call settles both. With a pressedId of 0 the
    // present pressedPicture is left untouched.
    const auto normal = pictures.find(normalId);
    setNormalPicture(normal == pictures.end() ? QImage() : normal->second);
    bool complete = normal != pictures.end();
    if (pressedId) {
        const auto pressedIt = pictures.find(pressedId);
        pressedPicture = pressedIt == pictures.end() ? QImage() : pressedIt->second;
        complete = complete && pressedIt != pictures.end();
    }
    return complete;
}

bool FakeButton::loadPictureFile(const std::string& path)
{
    QImage picture(QString::fromStdString(path));
    setNormalPicture(picture.isNull() ? QImage() : picture.convertToFormat(QImage::Format_ARGB32));
    return !normal_.isNull();
}

void FakeButton::onMouseDown(int px, int py)
{
    if (visible && enabled && hitTest(px, py))
        pressed = true;
}

// The position is ignored, as the press alone decides. The state is cleared before the owner is
// told, and because the message is posted, the owner handles the click after this call has
// returned.
void FakeButton::onMouseUp(int, int)
{
    if (!visible || !pressed || !enabled)
        return;
    pressed = false;
    if (owner)
        postWindowMessage(owner, UM_BUTTON_CLICK, intptr_t(id_), 0);
}

bool FakeButton::hitTest(int px, int py) const
{
    // The right and bottom edges are outside: a button at x 18 with width 32 takes 18 to 49, so
    // adjoining buttons never share a pixel.
    return visible && px >= x && px < x + width && py >= y && py < y + height;
}

void FakeButton::setChecked(bool on)
{
    if (checkable)
        checked = on;
}

void FakeButton::draw(QPainter& painter)
{
    if (!visible)
        return;
    // `style` is a plain integer, so a value outside the four styles is possible and draws
    // nothing.
    switch (style) {
    case PICTURE: drawPicture(painter); break;
    case PICTURE_AND_TEXT: drawPictureAndText(painter); break;
    case PICTURE_AND_CAPTION: drawPictureAndCaption(painter); break;
    case SWATCH: drawSwatch(painter); break;
    default: break;
    }
}

void FakeButton::drawPicture(QPainter& painter)
{
    if (normal_.isNull())
        return;
    // The margin comes off both sides: a button 52 wide with margin 8 leaves 36 for the picture.
    const QRectF inner(x + margin, y + margin, width - 2 * margin, height - 2 * margin);
    const QRectF target = quendra::putCenter(inner, normal_.width(), normal_.height());
    const QImage* look = &normal_;
    // Disabled wins over checked and pressed. A picture set for the state is preferred, and the
    // computed look is the fallback. Either is scaled into the target worked out from the normal
    // picture, so the icon does not change size between states.
    if (!enabled)
        look = disabledPicture.isNull() ? &grey() : &disabledPicture;
    else if (isChecked() || pressed)
        look = pressedPicture.isNull() ? &halved() : &pressedPicture;
    painter.drawImage(target, *look);
}

void FakeButton::drawPictureAndText(QPainter& painter)
{
    if (normal_.isNull())
        return;
    // The picture is a square at the left. With height 48 and margin 8 it covers 8 to 40, and the
    // text starts at 48, one margin further right. This style looks the same in all states.
    const int side = height - 2 * margin;
    painter.drawImage(QRectF(x + margin, y + margin, side, side), normal_);
    QFont font(kPaneLatinFont);
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(x + height, y + margin, width - height - margin, side),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdWString(text));
}

void FakeButton::drawPictureAndCaption(QPainter& painter)
{
    if (!normal_.isNull()) {
        const QImage* look = &normal_;
        if (!enabled)
            look = &grey();
        else if (isChecked() || pressed)
            look = &halved();
        // The picture fills a square as wide as the button, and the rest of the height is for the
        // caption. Only computed looks are used here, not pressedPicture or disabledPicture. The
        // caption is drawn even when there is no picture.
        painter.drawImage(QRectF(x, y, width, width), *look);
    }
    if (text.empty())
        return;
    painter.setFont(captionFont());
    painter.setPen(Qt::black);
    painter.drawText(captionRect(), kCaptionFlags, QString::fromStdWString(text));
}

QFont FakeButton::captionFont()
{
    QFont font(kPaneChineseFont);
    font.setPixelSize(14);
    return font;
}

QRectF FakeButton::captionRect() const
{
    const QFontMetricsF metrics(captionFont());
    const double room = 2.0 * width;
    // The height of 1e6 leaves wrapping bounded by the width alone, so the result tells how tall
    // all the lines are together.
    const QRectF lines = metrics.boundingRect(QRectF(0, 0, room, 1e6), kCaptionFlags, QString::fromStdWString(text));
    const double firstLineTop = y + height - metrics.height();
    // Twice the button's width, centred on it: for a width of 60 it runs from x - 30 to x + 90.
    // The maximum keeps one full line of height for an empty text.
    return QRectF(x - width / 2, firstLineTop, room, std::max(lines.height(), metrics.height()));
}

void FakeButton::drawSwatch(QPainter& painter)
{
    const QColor colour = QColor::fromRgba(fillColour);
    const QPainterPath shape = quendra::roundRect(QRectF(x, y, width, height), 6);
    painter.fillPath(shape, colour);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(colour, 1));
    painter.setBrush(Qt::NoBrush);
    // The outline smooths the corners of the fill. The half pixel inset puts the 1 wide pen on
    // pixel centres, so the straight edges stay sharp and inside the button.
    painter.drawPath(quendra::roundRect(QRectF(x + 0.5, y + 0.5, width - 1, height - 1), 6));
    // Antialiasing is switched off, not put back to its earlier state, so a caller that needs it
    // must set it again after this.
    painter.setRenderHint(QPainter::Antialiasing, false);
}
