/*
 * Turns single-quoted JSON text into changes on a button's style, loads the pictures it names and
 * makes grey copies of pictures. parseStyleString rewrites the quotes and parses the whole text
 * before it touches the style, then applies it key by key, with picture keys going through
 * loadStylePicture. Nothing is kept between calls; pictures leave as shared pointers to constant
 * images.
 */
#include "ui/my_button_style.h"

#include "platform/quendra_ui.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// The string member `key`, when the object has one.
bool stringMember(const Json::Value& object, const char* key, std::string& out)
{
    // An absent key gives a null value without being added to the object, so it fails the test
    // below just as a number does: 'icon': 177 without quotes counts as absent.
    const Json::Value& value = object[key];
    if (!value.isString())
        return false;
    out = value.asString();
    return true;
}

// "#rrggbb" into `colour`; a text that is no colour leaves it as it was.
void readColour(const std::string& text, QColor& colour)
{
    QColor parsed = quendra::string2Color(text);
    if (parsed.isValid())
        colour = parsed;
}

}  // namespace

SharedPicture loadStylePicture(const std::string& text)
{
    QImage picture;
    const int id = std::atoi(text.c_str());
    if (id != 0)
        picture = quendra::loadImageFromRes(id);
    else
        picture = QImage(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (picture.isNull())
        return nullptr;
    return std::make_shared<const QImage>(std::move(picture));
}

SharedPicture greyCopy(const SharedPicture& picture)
{
    if (!picture || picture->isNull())
        return nullptr;
    // In this non-premultiplied format a pixel's colour does not depend on its alpha. Writing
    // through scanLine() detaches the copy, so the shared source stays unchanged.
    QImage grey = picture->convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            const QRgb p = line[x];
            // White gives 0.3 x 765 = 229.5, cut to 229, so even white areas turn light grey.
            const int level = std::min(255, static_cast<int>(0.3 * (qRed(p) + qGreen(p) + qBlue(p))));
            line[x] = qRgba(level, level, level, qAlpha(p));
        }
    }
    return std::make_shared<const QImage>(std::move(grey));
}

bool parseStyleString(const std::string& styleText, MyButtonStyle& style, const QString& windowText)
{
    std::string json = styleText;
    std::replace(json.begin(), json.end(), '\'', '"');
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isObject())
        return false;

    std::string value;
    if (stringMember(root, "background", value)) {
        // A colour leaves an earlier background picture in place; a picture that fails to load
        // replaces it with null.
        if (!value.empty() && value[0] == '#')
            readColour(value, style.background);
        else
            style.backgroundPicture = loadStylePicture(value);
    }
    if (stringMember(root, "icon", value))
        style.icon = loadStylePicture(value);
    if (stringMember(root, "text", value))
        style.text = QString::fromStdString(value);
    else
        style.text = windowText;
    // '#000000 2 x' gives the colour #000000 and width 2. Without a blank the whole text is the
    // colour and the width stays.
    if (stringMember(root, "border", value)) {
        // "colour width ...": what follows the second blank is ignored.
        const size_t first = value.find(' ');
        readColour(value.substr(0, first), style.borderColor);
        if (first != std::string::npos) {
            const std::string rest = value.substr(first + 1);
            style.borderWidth = std::atoi(rest.substr(0, rest.find(' ')).c_str());
        }
    }
    // 'Arial 12' gives family Arial and 12 points; a missing, zero or unreadable size keeps the
    // old one.
    if (stringMember(root, "font", value)) {
        const size_t blank = value.find(' ');
        style.fontFamily = QString::fromStdString(value.substr(0, blank));
        if (blank != std::string::npos) {
            const int size = std::atoi(value.c_str() + blank + 1);
            if (size > 0)
                style.fontSizePoints = size;
        }
    }
    if (stringMember(root, "textColor", value))
        readColour(value, style.textColor);
    return true;
}
