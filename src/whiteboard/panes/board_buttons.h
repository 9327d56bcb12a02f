#pragma once
// Two specialised fake buttons and an auto-sizing edit of the board's panes.
// MyButton2 is the pen pane's sliding picture button; MyButton1 (a colour
// disc or a centred picture) and MyEdit (a text edit that fits its text) are
// complete but not created anywhere yet. UI thread only.
#include "whiteboard/panes/fake_controls.h"

#include <QFont>
#include <QLineEdit>

#include <memory>
#include <string>

// A picture that rises out of the button's lower part while the button is
// checked: `offset` pixels are animated on a 20 ms timer of the owner pane.
class MyButton2 : public FakeButton {
public:
    static constexpr int kTickMs = 20;

    // Draws the picture from trunc(0.4 x height + y - offset) at the button's
    // width and the picture's aspect height, clipped to the button's bottom.
    void draw(QPainter& painter) override;
    // Starts the rise (checked) or the sink (unchecked) on the owner's
    // timer; nothing for a button that is not checkable or no change.
    void setChecked(bool on) override;
    // One animation step when `timerId` is this button's.
    bool onTimer(uint64_t timerId) override;
    // Checked and fully raised without animation.
    void raiseAtOnce();
    // The height that keeps the picture's aspect ratio at `w`; 0 without one.
    int scaledHeight(int w) const;

    int raisedBy() const { return offset_; }
    int step() const { return step_; }

private:
    int top() const;
    // The picture at the button's width, premultiplied, made once per
    // picture and width (the pane repaints at every animation tick).
    const QImage& scaled();
    QImage scaled_;
    qint64 scaledKey_ = 0;
    int32_t offset_ = 0;  // pixels raised
    int32_t step_ = 0;    // pixels per tick, negative while sinking
};

// A colour disc (after setColour) or a centred picture with a veil when
// checked.
class MyButton1 : public FakeButton {
public:
    MyButton1();
    // Colour mode on; `argb` becomes fillColour.
    void setColour(uint32_t argb);
    bool colourMode() const { return colourMode_; }
    void draw(QPainter& painter) override;

private:
    bool colourMode_ = false;
};

// A single-line edit that resizes itself to its text on every change, on a
// solid light-green background in the stored text colour.
class MyEdit : public QLineEdit {
public:
    explicit MyEdit(QWidget* parent = nullptr);

    // A new font only when family, height or a flag changed; `colour` ARGB.
    void setStyle(const std::wstring& family, int height, bool bold, bool italic, bool underline, uint32_t colour);
    // Measures the text, shows the edit at (x, y) in its parent and focuses it.
    void showAt(int x, int y);
    // 0 left, 1 centred, 2 right; other values are ignored.
    void setTextAlignment(int alignment);
    int textAlignment() const { return alignment_; }
    // Bounds of the text + "hg" as a path in the style's font; the height
    // adds half the font height.
    QSize measure() const;
    // The font object in use (kept while the style does not change).
    const QFont* fontObject() const { return font_.get(); }
    uint32_t textColour() const { return colour_; }

private:
    void applyColours();

    std::wstring family_ = L"Arial";
    int height_ = 24;
    bool bold_ = false, italic_ = false, underline_ = false;
    uint32_t colour_ = 0xFF000000u;
    int alignment_ = 0;
    std::unique_ptr<QFont> font_;
};
