/*
 * Paints a button from four stored looks and keeps its own pressed and hover flags beside those of
 * QAbstractButton. The style setters format their text and parse it into one look; setStyle also
 * spreads the normal look over the others, so it has to run before setHoverStyle and
 * setPressedStyle. Mouse events update the flags and request a repaint, then go on to the base
 * class, which produces the click. During painting drawState picks the look and paintButton draws
 * background, content and border from it.
 */
#include "ui/my_button.h"

#include "platform/quendra_ui.h"
#include "ui/ui_fonts.h"

#include <QMouseEvent>
#include <QPainter>

#include <cstdio>
#include <memory>

namespace {

constexpr int kStyleTextLimit = 1024;

// The icon's size fitted into `box`; empty without a drawable icon.
QSizeF fittedIcon(const SharedPicture& icon, const QSizeF& box)
{
    if (!icon || icon->isNull())
        return QSizeF(0, 0);
    return quendra::keepRatio(QSizeF(icon->size()), box);
}

}  // namespace

MyButton::MyButton(QWidget* parent, MyButtonKind kind)
    : QAbstractButton(parent), checkable_(kind == MyButtonKind::checkBox)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    ensureUiFontSubstitutes();
}

// Overlong text is cut at the limit, and a formatting error leaves the look unchanged. The list is
// used up by this one call; starting and ending it is the caller's job. The window text goes along
// so that the parser can use it as the label.
void MyButton::parseInto(MyButtonState state, const char* format, va_list arguments)
{
    char text[kStyleTextLimit + 1];
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    if (length < 0)
        return;
    parseStyleString(text, styles_[static_cast<int>(state)], QAbstractButton::text());
}

// Discards earlier hover, pressed and disabled looks by copying the normal one over them.
void MyButton::setStyle(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    parseInto(MyButtonState::normal, format, arguments);
    va_end(arguments);
    const MyButtonStyle& normal = styles_[0];
    for (int i = 1; i < 4; ++i)
        styles_[i] = normal;
    // The grey picture is made once here, not on each paint, and follows the normal look's icon
    // only.
    if (normal.icon)
        styles_[static_cast<int>(MyButtonState::disabled)].icon = greyCopy(normal.icon);
    update();
}

void MyButton::setHoverStyle(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    parseInto(MyButtonState::hover, format, arguments);
    va_end(arguments);
    update();
}

void MyButton::setPressedStyle(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    parseInto(MyButtonState::pressed, format, arguments);
    va_end(arguments);
    update();
}

// Takes over layout, margin, checkability and looks, then puts one shared picture into all four
// states. The window text, the check icons and the pressed and hover flags stay this button's own.
void MyButton::copyStyle(const MyButton& source, int iconId)
{
    layout_ = source.layout_;
    margin_ = source.margin_;
    checkable_ = source.checkable_;
    styles_ = source.styles_;
    SharedPicture icon = loadStylePicture(std::to_string(iconId));
    for (MyButtonStyle& style : styles_)
        style.icon = icon;
    update();
}

// Writes into the looks and not into the window text. An empty string therefore does not blank the
// button: drawTextIn falls back to the window text.
void MyButton::setText(const QString& text)
{
    for (MyButtonStyle& style : styles_)
        style.text = text;
    update();
}

// Only grey copies are kept, as paintButton uses them just for a disabled, checkable button and
// only when both exist.
void MyButton::setCheckIcons(int uncheckedId, int checkedId)
{
    uncheckedDisabledIcon_ = greyCopy(loadStylePicture(std::to_string(uncheckedId)));
    checkedDisabledIcon_ = greyCopy(loadStylePicture(std::to_string(checkedId)));
    update();
}

// Earlier tests win: a disabled button shows neither press nor hover, and a checked one looks
// pressed even under the pointer.
MyButtonState MyButton::drawState() const
{
    if (!isEnabled())
        return MyButtonState::disabled;
    if (pressed_ || (checkable_ && checked_))
        return MyButtonState::pressed;
    if (hover_)
        return MyButtonState::hover;
    return MyButtonState::normal;
}

void MyButton::paintEvent(QPaintEvent*)
{
    // Into the window's backing store, which reaches the screen in one block.
    QPainter painter(this);
    paintButton(painter);
}

void MyButton::drawTextIn(QPainter& painter, const QRectF& area, int alignment, const MyButtonStyle& style,
                          MyButtonState state) const
{
    const QString text = style.text.isEmpty() ? QAbstractButton::text() : style.text;
    if (text.isEmpty())
        return;
    // Points are converted with this widget's own logical dpi; code that measures the label must
    // do the same to get matching widths.
    painter.setFont(pixelFont(style.fontFamily, pointsToPixels(style.fontSizePoints, logicalDpiY())));
    const int flags = alignment | Qt::TextSingleLine;
    if (state == MyButtonState::disabled) {
        painter.setPen(kButtonHighlightColour);
        painter.drawText(area, flags, text);
        painter.setPen(kButtonShadowColour);
    } else {
        painter.setPen(style.textColor);
    }
    painter.drawText(area, flags, text);
}

void MyButton::paintButton(QPainter& painter) const
{
    const MyButtonState state = drawState();
    // A copy, so that swapping the icon below does not alter the stored look.
    MyButtonStyle look = styles_[static_cast<int>(state)];
    if (state == MyButtonState::disabled && checkable_ && uncheckedDisabledIcon_ && checkedDisabledIcon_)
        look.icon = checked_ ? checkedDisabledIcon_ : uncheckedDisabledIcon_;
    const double w = width();
    const double h = height();
    const double m = margin_;

    // 1. Background.
    painter.fillRect(rect(), Qt::white);
    // The picture is stretched over the whole button without keeping its ratio. The white laid
    // down before shows through where it or the colour is translucent.
    if (look.backgroundPicture && !look.backgroundPicture->isNull())
        painter.drawImage(QRectF(0, 0, w, h), *look.backgroundPicture);
    else
        painter.fillRect(rect(), look.background);

    // 2. Icon and text.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Dereferences the icon, so each caller first checks that fittedIcon gave a non-empty size;
    // that size is empty when there is no icon.
    auto drawIcon = [&](const QRectF& target) { painter.drawImage(target, *look.icon); };
    switch (layout_) {
    case MyButtonLayout::textOnly:
        drawTextIn(painter, QRectF(0, 4, w - 1, h - 5), Qt::AlignCenter, look, state);
        break;
    case MyButtonLayout::iconOnly: {
        const QSizeF icon = fittedIcon(look.icon, QSizeF(w - 2 * m, h - 2 * m));
        if (!icon.isEmpty())
            drawIcon(QRectF((w - icon.width()) / 2, (h - icon.height()) / 2, icon.width(), icon.height()));
        break;
    }
    case MyButtonLayout::iconLeft: {
        // The icon's box is a square of the height less both margins. With height 40 and margin 8
        // a square icon is 24 wide, and its text starts at 24 + 16 = 40.
        const QSizeF icon = fittedIcon(look.icon, QSizeF(h - 2 * m, h - 2 * m));
        if (icon.isEmpty()) {
            drawTextIn(painter, QRectF(0, 0, w - 1, h - 1), Qt::AlignLeft | Qt::AlignVCenter, look, state);
        } else {
            drawIcon(QRectF(m, (h - icon.height()) / 2, icon.width(), icon.height()));
            drawTextIn(painter, QRectF(icon.width() + 2 * m, 4, w - 1 - 2 * m - icon.width(), h - 5),
                       Qt::AlignLeft | Qt::AlignVCenter, look, state);
        }
        break;
    }
    case MyButtonLayout::iconAbove: {
        // Three margins and 1.2 times the font size are taken off the height, which reserves a
        // strip for the label aligned to the bottom edge.
        const QSizeF icon =
            fittedIcon(look.icon, QSizeF(w - 2 * m, h - 3 * m - 1.2 * look.fontSizePoints));
        if (icon.isEmpty()) {
            drawTextIn(painter, QRectF(0, 0, w - 1, h - 1), Qt::AlignCenter, look, state);
        } else {
            drawIcon(QRectF((w - icon.width()) / 2, m, icon.width(), icon.height()));
            drawTextIn(painter, QRectF(0, 0, w - 1, h - 1), Qt::AlignHCenter | Qt::AlignBottom, look, state);
        }
        break;
    }
    }

    // 4. Border, square corners.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The last pixel column and row: a button 120 wide has its right edge at 119, and a line at
    // 120 would fall outside.
    const int right = width() - 1;
    const int bottom = height() - 1;
    // A negative width selects a two-tone edge that appears only on hover and press; swapping the
    // two colours turns raised into sunken. Zero draws no border at all.
    if (look.borderWidth < 0) {
        if (state != MyButtonState::hover && state != MyButtonState::pressed)
            return;
        const bool raised = state == MyButtonState::hover;
        painter.setPen(QPen(raised ? kButtonHighlightColour : kButtonShadowColour, 1));
        painter.drawLine(0, 0, right, 0);
        painter.drawLine(0, 0, 0, bottom);
        painter.setPen(QPen(raised ? kButtonShadowColour : kButtonHighlightColour, 1));
        painter.drawLine(0, bottom, right, bottom);
        painter.drawLine(right, 0, right, bottom);
    } else if (look.borderWidth > 0) {
        painter.setPen(QPen(look.borderColor, look.borderWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(0, 0, right, bottom);
    }
}

// Acts only on a change, so the stream of move events does not cause a repaint each time.
void MyButton::setHover(bool hover)
{
    if (hover_ == hover)
        return;
    hover_ = hover;
    update();
}

void MyButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        update();
    }
    QAbstractButton::mousePressEvent(event);
}

// The flag is cleared before the base class runs, because that call emits clicked and its slots
// should meet a button already released.
void MyButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pressed_ = false;
        update();
    }
    QAbstractButton::mouseReleaseEvent(event);
}

// With the left button held, the pointer can end the hover but not start it: a drag that comes in
// from outside does not light the button up. Hover returns with the first move after the release.
void MyButton::mouseMoveEvent(QMouseEvent* event)
{
    const bool over = rect().contains(event->position().toPoint());
    if (!over)
        setHover(false);
    else if (!(event->buttons() & Qt::LeftButton) || hover_)
        setHover(true);
    QAbstractButton::mouseMoveEvent(event);
}

void MyButton::leaveEvent(QEvent* event)
{
    setHover(false);
    QAbstractButton::leaveEvent(event);
}
