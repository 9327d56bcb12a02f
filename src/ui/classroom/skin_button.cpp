/*
 * Turns a JSON style text into four looks and paints the button from one of them. setStyle builds
 * the normal look, copies it to the other three states and lays their own keys on top. The mouse
 * methods only update flags and call the click handler; draw asks currentState which look those
 * flags select. Nothing repaints by itself, so a change shows only once the owner reacts to a true
 * result. Points must be in the same coordinates as the button's rectangle.
 */
#include "ui/classroom/skin_button.h"

#include "platform/quendra_ui.h"
#include "ui/ui_fonts.h"

#include <json/json.h>

#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <vector>

namespace {

// Length limit of a formatted style; setStyle's buffer has one more byte for the terminating zero.
constexpr size_t kMaxStyleCharacters = 1024;

// An absent key, a value that is not a string or an unparsable colour leaves `colour` as it was,
// which is how a nested state keeps the normal look's colours.
void readColour(const Json::Value& object, const char* key, QColor& colour)
{
    const Json::Value& value = object[key];
    if (!value.isString())
        return;
    const QColor parsed = quendra::string2Color(value.asString());
    if (parsed.isValid())
        colour = parsed;
}

// Splits at white space without any quoting, so one word is one field: a font family read this way
// must be a single word.
std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

// A number sets the width alone. A string is "width colour radius": "2 #ff0000 5" gives width 2,
// red and radius 5. With only two words just the width is taken, and a bad colour keeps the old
// one while the radius is still read.
void readBorder(const Json::Value& value, ButtonStyle& style)
{
    if (value.isNumeric()) {
        style.borderWidth = value.asInt();
        return;
    }
    if (!value.isString())
        return;
    const std::vector<std::string> parts = words(value.asString());
    if (parts.empty())
        return;
    style.borderWidth = std::atoi(parts[0].c_str());
    if (parts.size() >= 3) {
        const QColor colour = quendra::string2Color(parts[1]);
        if (colour.isValid())
            style.borderColor = colour;
        style.borderRadius = std::atoi(parts[2].c_str());
    }
}

// A number is a pixel size in the default family. A string is "size family flags...", as in "18
// Arial bold underline"; the flags may come in any order and unknown words are skipped. The font
// is built afresh, so a state that names its own font inherits no flags from the normal one.
void readFont(const Json::Value& value, ButtonStyle& style, const QString& defaultFamily)
{
    if (value.isNumeric()) {
        style.font = std::make_shared<const QFont>(pixelFont(defaultFamily, value.asInt()));
        return;
    }
    if (!value.isString())
        return;
    const std::vector<std::string> parts = words(value.asString());
    if (parts.empty())
        return;
    QString family = defaultFamily;
    if (parts.size() >= 2)
        family = QString::fromStdString(parts[1]);
    QFont font = pixelFont(family, std::atoi(parts[0].c_str()));
    for (size_t i = 2; i < parts.size(); ++i) {
        if (parts[i] == "italic")
            font.setItalic(true);
        else if (parts[i] == "bold")
            font.setBold(true);
        else if (parts[i] == "underline")
            font.setUnderline(true);
        else if (parts[i] == "strikeout")
            font.setStrikeOut(true);
    }
    style.font = std::make_shared<const QFont>(font);
}

// Scales red, green and blue and keeps alpha: with light 1.5 a channel of 100 becomes 150, and 200
// becomes 300, clamped to 255. The style's own picture stays untouched, because the non-const
// scanLine detaches the copy first.
QImage lightened(const QImage& icon, double light)
{
    // The loop below reads pixels as QRgb, which needs this 32-bit layout; its colours are not
    // premultiplied, so they can be scaled without regard to alpha.
    QImage copy = icon.convertToFormat(QImage::Format_ARGB32);
    if (light == 1.0)
        return copy;
    for (int y = 0; y < copy.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(copy.scanLine(y));
        for (int x = 0; x < copy.width(); ++x) {
            auto scale = [light](int c) { return std::clamp(static_cast<int>(c * light), 0, 255); };
            row[x] = qRgba(scale(qRed(row[x])), scale(qGreen(row[x])), scale(qBlue(row[x])), qAlpha(row[x]));
        }
    }
    return copy;
}

}  // namespace

// Only keys that are present with a fitting type change `style`. `object` must be a JSON object,
// which setStyle checks before both of its calls.
void parseButtonStyle(const Json::Value& object, ButtonStyle& style, const QString& defaultFamily)
{
    const Json::Value& icon = object["icon"];
    if (icon.isString())
        style.icon = loadStylePicture(icon.asString());
    else if (icon.isNumeric())
        style.icon = loadStylePicture(std::to_string(icon.asInt()));
    if (object["text"].isString())
        style.text = QString::fromStdString(object["text"].asString());
    readColour(object, "background", style.background);
    readColour(object, "foreground", style.foreground);
    readColour(object, "textcolor", style.textColor);
    readColour(object, "color", style.ellipseColor);
    if (object.isMember("border"))
        readBorder(object["border"], style);
    if (object.isMember("font"))
        readFont(object["font"], style, defaultFamily);
    if (object["margin"].isNumeric())
        style.margin = object["margin"].asInt();
    if (object["light"].isNumeric())
        style.light = object["light"].asDouble();
}

SkinButton::SkinButton() = default;

bool SkinButton::setStyle(const char* format, ...)
{
    char buffer[kMaxStyleCharacters + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string text(buffer);
    // Single quotes spare the callers escaping in C++ literals. As each one is turned into a
    // double quote, a value cannot itself contain an apostrophe.
    std::replace(text.begin(), text.end(), '\'', '"');

    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
        return false;

    // Work starts from the present normal look, so a second setStyle adds to the first. The other
    // three states are overwritten by the fill and lose what an earlier call gave them.
    ButtonStyle normal = styles_[0];
    parseButtonStyle(root, normal, defaultFamily_);
    styles_.fill(normal);
    // The index equals the SkinButtonState value; the null stands for normal, which the loop
    // skips.
    const char* nested[] = {nullptr, "hover", "down", "disable"};
    for (int state = 1; state < 4; ++state)
        if (root[nested[state]].isObject())
            parseButtonStyle(root[nested[state]], styles_[state], defaultFamily_);
    if (root["checkable"].isBool())
        checkable_ = root["checkable"].asBool();
    if (root["checked"].isBool())
        checked_ = root["checked"].asBool();
    if (root["auto"].isBool())
        auto_ = root["auto"].asBool();
    return true;
}

// The order is the priority: disabled hides everything else, and pressed or checked wins over
// hover. A checked flag counts only while the button is checkable.
SkinButtonState SkinButton::currentState() const
{
    if (!enabled_)
        return SkinButtonState::disable;
    if (pressed_ || (checkable_ && checked_))
        return SkinButtonState::down;
    if (hover_)
        return SkinButtonState::hover;
    return SkinButtonState::normal;
}

QFont SkinButton::fontOf(const ButtonStyle& style) const
{
    return style.font ? *style.font : pixelFont(defaultFamily_, 12);
}

void SkinButton::drawIcon(QPainter& painter, const ButtonStyle& style, const QRectF& box) const
{
    if (!style.icon || style.icon->isNull())
        return;
    const QImage icon = lightened(*style.icon, style.light);
    painter.drawImage(quendra::putCenter(box, icon.width(), icon.height()), icon);
}

// Paints back to front: background, content, border, overlay. The save and restore pair keeps pen,
// font and hints from leaking into whatever the owner draws next with the same painter.
void SkinButton::draw(QPainter& painter) const
{
    if (!visible_)
        return;
    const ButtonStyle& style = styles_[static_cast<int>(currentState())];
    const QRectF box(rect_);
    const double m = style.margin;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(box, style.background);
    painter.setFont(fontOf(style));
    painter.setPen(style.textColor);
    switch (layout_) {
    case SkinButtonLayout::icon:
        drawIcon(painter, style, box.adjusted(m, m, -m, -m));
        break;
    case SkinButtonLayout::text:
        painter.drawText(box, Qt::AlignCenter, style.text);
        break;
    case SkinButtonLayout::ellipse:
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(style.ellipseColor);
        painter.drawEllipse(box);
        break;
    case SkinButtonLayout::iconLeftText: {
        const double side = box.height() - 2 * m;
        drawIcon(painter, style, QRectF(box.x() + m, box.y() + m, side, side));
        // For a button at x 0, 40 high with margin 4, the icon box spans 4 to 36 and the text
        // starts at 44. With margin 0 a gap of 6 is used instead, so the text does not touch the
        // icon.
        const double textX = box.x() + (style.margin == 0 ? 6 : m) + box.height();
        painter.drawText(QRectF(textX, box.y(), box.right() - textX, box.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, style.text);
        break;
    }
    case SkinButtonLayout::iconAboveText: {
        // Measured on a fixed sample with ascenders and descenders, so the icon keeps its size
        // whatever the label says. Height 80, margin 4 and text height 16 leave 80 - 12 - 16 = 52
        // for the icon.
        const double textHeight = QFontMetricsF(painter.font()).boundingRect(QStringLiteral("ghjy")).height();
        const double iconHeight = box.height() - 3 * m - textHeight;
        drawIcon(painter, style, QRectF(box.x(), box.y() + m, box.width(), iconHeight));
        painter.drawText(QRectF(box.x(), box.y() + 2 * m + iconHeight, box.width(), textHeight),
                         Qt::AlignHCenter | Qt::AlignTop, style.text);
        break;
    }
    }
    if (style.borderWidth > 0) {
        // A pen is centred on its path; moving the path in by half the width keeps the whole
        // stroke inside the rectangle.
        const double inset = style.borderWidth / 2.0;
        const QRectF edge = box.adjusted(inset, inset, -inset, -inset);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(style.borderColor, style.borderWidth));
        if (style.borderRadius < 1) {
            painter.drawRect(edge);
        } else {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.drawPath(quendra::roundRect(edge, style.borderRadius));
        }
    }
    if (style.foreground.rgba() != 0x00FFFFFFu)
        painter.fillRect(box, style.foreground);
    painter.restore();
}

bool SkinButton::hits(const QPoint& point) const
{
    return visible_ && enabled_ && rect_.contains(point);
}

// Only a press on a visible, enabled button arms it; mouseUp does nothing without that.
bool SkinButton::mouseDown(const QPoint& point)
{
    if (!hits(point))
        return false;
    pressed_ = true;
    return true;
}

// Hover is tracked on a disabled button too, though currentState does not show it then. True comes
// back only on entering or leaving, which spares repaints during moves.
bool SkinButton::mouseMove(const QPoint& point)
{
    const bool inside = visible_ && rect_.contains(point);
    if (inside == hover_)
        return false;
    hover_ = inside;
    return true;
}

// The release point is not looked at: the earlier press inside decides. Flags are settled before
// the handler runs, so it sees the released button and the new checked value. Without "auto" the
// checked flag is passed on unchanged.
bool SkinButton::mouseUp(const QPoint&)
{
    if (!pressed_)
        return false;
    pressed_ = false;
    if (checkable_ && auto_)
        checked_ = !checked_;
    if (clicked_)
        clicked_(checkable_, checked_);
    return true;
}
