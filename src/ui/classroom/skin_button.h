#pragma once
// A windowless button: a rectangle inside its owner window that the owner
// paints (draw) and feeds with its mouse events. The look comes from one
// style string, a JSON object written with single quotes whose members
// "hover", "down" and "disable" are parsed over a copy of the normal look.
// UI thread only (the owner's).
#include "ui/my_button_style.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

#include <array>
#include <functional>
#include <memory>

namespace Json {
class Value;
}
class QPainter;

struct ButtonStyle {
    SharedPicture icon;                                   // null: none
    std::shared_ptr<const QFont> font;                    // null: the owner's default family
    QString text;
    QColor background = QColor::fromRgba(0x00FFFFFF);     // transparent
    QColor foreground = QColor::fromRgba(0x00FFFFFF);     // this value: no overlay
    QColor borderColor = QColor::fromRgba(0xFFD3D3D3);
    QColor textColor = QColor::fromRgba(0xFF000000);
    QColor ellipseColor = QColor::fromRgba(0xFF000000);
    int borderWidth = 0;
    int borderRadius = 0;
    int margin = 4;
    double light = 1.0;                                   // factor on the icon's red, green and blue
};

enum class SkinButtonLayout { icon = 0, text = 1, ellipse = 2, iconLeftText = 3, iconAboveText = 4 };
enum class SkinButtonState { normal = 0, hover = 1, down = 2, disable = 3 };

// Parses one style object's keys over `style`; `defaultFamily` names the
// family of a font given as a size alone.
void parseButtonStyle(const Json::Value& object, ButtonStyle& style, const QString& defaultFamily);

class SkinButton {
public:
    // (checkable, checked) after a click.
    using Clicked = std::function<void(bool checkable, bool checked)>;

    SkinButton();

    // printf-style format (the result cut at 1024 characters). False when
    // the text is no JSON object; the styles are then unchanged.
    bool setStyle(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void setRect(const QRect& rect) { rect_ = rect; }
    const QRect& rect() const { return rect_; }
    void setLayout(SkinButtonLayout layout) { layout_ = layout; }
    void setVisible(bool visible) { visible_ = visible; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    void setClicked(Clicked clicked) { clicked_ = std::move(clicked); }
    bool isChecked() const { return checked_; }
    bool isCheckable() const { return checkable_; }
    bool isHover() const { return hover_; }
    bool isPressed() const { return pressed_; }
    const ButtonStyle& style(SkinButtonState state) const { return styles_[static_cast<int>(state)]; }
    // The state whose look draw() uses now.
    SkinButtonState currentState() const;

    void draw(QPainter& painter) const;
    // Each returns true when the look changed (the owner repaints).
    bool mouseDown(const QPoint& point);
    bool mouseMove(const QPoint& point);
    bool mouseUp(const QPoint& point);

private:
    bool hits(const QPoint& point) const;
    void drawIcon(QPainter& painter, const ButtonStyle& style, const QRectF& box) const;
    QFont fontOf(const ButtonStyle& style) const;

    QRect rect_;
    bool pressed_ = false;
    bool checkable_ = false;
    bool checked_ = false;
    bool visible_ = true;
    bool enabled_ = true;
    bool hover_ = false;
    bool auto_ = false;
    SkinButtonLayout layout_ = SkinButtonLayout::icon;
    std::array<ButtonStyle, 4> styles_;
    QString defaultFamily_ = QStringLiteral("Arial");
    Clicked clicked_;
};
