#pragma once
// The look of one state of a MyButton and the style strings that describe
// it: JSON objects written with single quotes, for example
//   {'background': '#4c81d1', 'border': '#000000 0 0', 'icon': '177'}
// Pure functions on values; any thread.
#include <QColor>
#include <QImage>
#include <QString>

#include <memory>
#include <string>

// The fixed system colours of owner-drawn controls (the desktop theme never
// changes them).
inline const QColor kButtonFaceColour(0xF0, 0xF0, 0xF0);
inline const QColor kButtonHighlightColour(0xFF, 0xFF, 0xFF);
inline const QColor kButtonShadowColour(0xA0, 0xA0, 0xA0);

// Pictures are shared between the states and buttons that use them and
// freed with the last user.
using SharedPicture = std::shared_ptr<const QImage>;

struct MyButtonStyle {
    QString text;                          // empty: the button's window text is drawn
    QString fontFamily = QStringLiteral("Arial");
    int fontSizePoints = 10;
    QColor background = kButtonFaceColour;
    QColor textColor = Qt::black;
    SharedPicture backgroundPicture;       // null: none
    SharedPicture icon;                    // null: none (also after a failed load)
    QColor borderColor = Qt::black;
    int borderWidth = -1;                  // pixels; -1 edges on hover and press, 0 none
};

// Parses `styleText` into `style` on top of what it holds. Keys that are
// absent leave their members as they were, except that an absent "text"
// sets the text to `windowText`. A text that is not a JSON object (after
// single quotes became double quotes) changes nothing and gives false.
bool parseStyleString(const std::string& styleText, MyButtonStyle& style, const QString& windowText);

// A picture named in a style: a PNG resource when the text's leading integer
// (atoi) is not 0, else a file path (UTF-8). Null when it does not load.
SharedPicture loadStylePicture(const std::string& text);

// The grey copy of a picture: 32-bit ARGB of the same size with red, green
// and blue each set to 0.3 x (red + green + blue) (clamped, truncated) and
// alpha kept. Null for a null picture.
SharedPicture greyCopy(const SharedPicture& picture);
