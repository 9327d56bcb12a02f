#pragma once
// The owner-drawn push button of the main program's windows. Its look is
// given per state (normal, hover, pressed, disabled) by style strings (see
// my_button_style.h); clicks reach the owner as the ordinary clicked()
// signal. UI thread only.
#include "ui/my_button_style.h"

#include <QAbstractButton>

#include <array>
#include <cstdarg>

enum class MyButtonState { normal = 0, hover = 1, pressed = 2, disabled = 3 };

// Where the icon and the text go.
enum class MyButtonLayout { textOnly = 0, iconOnly = 1, iconLeft = 2, iconAbove = 3 };

// What the owner declares the button to be: a check box or push-like check
// button is checkable (it has a checked look; nothing sets it checked).
enum class MyButtonKind { push, checkBox };

class MyButton : public QAbstractButton {
public:
    explicit MyButton(QWidget* parent = nullptr, MyButtonKind kind = MyButtonKind::push);

    // printf-style format (at most 1024 characters after formatting) parsed
    // into the normal style, which is then copied to the other three states;
    // the disabled state gets a grey copy of the icon.
    void setStyle(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The same, parsed into the hover or pressed style only, on top of it.
    void setHoverStyle(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void setPressedStyle(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Takes the source's layout, margin, checkable flag and four styles; the
    // PNG resource `iconId` becomes the icon of every state (the disabled one
    // keeps its colours).
    void copyStyle(const MyButton& source, int iconId);
    // Sets the text of all four styles (the window text, QAbstractButton's
    // text, stays as it is).
    void setText(const QString& text);
    // Grey copies of the two PNG resources become the disabled look of a
    // checkable button when unchecked and when checked.
    void setCheckIcons(int uncheckedId, int checkedId);

    void setButtonLayout(MyButtonLayout layout) { layout_ = layout; update(); }
    MyButtonLayout buttonLayout() const { return layout_; }
    void setMargin(int pixels) { margin_ = pixels; update(); }
    int margin() const { return margin_; }

    bool isCheckableLook() const { return checkable_; }
    const MyButtonStyle& style(MyButtonState state) const { return styles_[static_cast<int>(state)]; }
    // The state the next paint draws.
    MyButtonState drawState() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void parseInto(MyButtonState state, const char* format, va_list arguments);
    void paintButton(QPainter& painter) const;
    void drawTextIn(QPainter& painter, const QRectF& area, int alignment, const MyButtonStyle& style,
                    MyButtonState state) const;
    void setHover(bool hover);

    std::array<MyButtonStyle, 4> styles_;
    MyButtonLayout layout_ = MyButtonLayout::iconLeft;
    int margin_ = 4;
    bool hover_ = false;
    bool pressed_ = false;          // the left button is held on it
    bool checkable_ = false;
    bool checked_ = false;          // nothing in the program sets it
    SharedPicture uncheckedDisabledIcon_;
    SharedPicture checkedDisabledIcon_;
};
