#pragma once
// Windowless controls that a pane owns, draws into its picture and feeds with
// its mouse input: FakeButton (four styles), FakeButtonBox (a radio group with
// a red frame that slides to the selected button) and FakeSlider. They
// report to their owner pane by posted messages carrying their control id.
// UI thread only.
#include <QFont>
#include <QImage>
#include <QRectF>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class PaneWnd;
class QPainter;

// Posted to the owner pane; wParam the control id.
constexpr int UM_BUTTON_CLICK = 1224;    // lParam 0
constexpr int UM_SLIDER_CHANGED = 1225;  // lParam 0
constexpr int UM_BOX_SELECT = 1226;      // lParam the selected button's index

// The panes' fonts: the Parts' "Arial" and "微软雅黑" by the families that
// stand in for them here.
extern const char* const kPaneLatinFont;    // Liberation Sans
extern const char* const kPaneChineseFont;  // WenQuanYi Micro Hei

// A picture's pressed look (red, green and blue x 0.5, alpha kept) and
// disabled look (each of them 0.3 x (R + G + B), clamped, at
// kDisabledOpacity of the alpha: the grey alone leaves near-white icons at
// 90 % of their brightness, too close to tell apart); made on
// non-premultiplied ARGB32.
inline constexpr double kDisabledOpacity = 0.4;
QImage halvedPicture(const QImage& picture);
QImage greyPicture(const QImage& picture);

class FakeButton {
public:
    enum Style : int32_t { PICTURE = 1, PICTURE_AND_TEXT = 2, PICTURE_AND_CAPTION = 3, SWATCH = 4 };

    FakeButton();
    virtual ~FakeButton() = default;

    uint64_t id() const { return id_; }
    virtual void onMouseDown(int x, int y);
    // A release anywhere after a press on the button is a click.
    virtual void onMouseUp(int x, int y);
    virtual void onMouseMove(int x, int y) { (void)x, (void)y; }
    virtual bool onTimer(uint64_t timerId) { return timerId == id_; }
    virtual bool hitTest(int x, int y) const;
    virtual void draw(QPainter& painter);
    // Only a checkable button can be checked.
    virtual void setChecked(bool on);
    bool isChecked() const { return checkable && checked; }

    void setPosition(int px, int py) { x = px, y = py; }
    void setSize(int w, int h) { width = w, height = h; }
    void setEnabled(bool on) { enabled = on; }
    void setNormalPicture(QImage picture);
    void setPressedPicture(QImage picture) { pressedPicture = std::move(picture); }
    void setDisabledPicture(QImage picture) { disabledPicture = std::move(picture); }
    // Takes x, y, size, margin, style, owner and checkable of `model`.
    void copyGeometry(const FakeButton& model);
    // The normal (and pressed) picture from the library's pictures by id;
    // false when one is not there (the button then has none).
    bool loadPictures(const std::map<int, QImage>& pictures, int normalId, int pressedId = 0);
    // The normal picture from a file; false when it does not load (the
    // button then has none).
    bool loadPictureFile(const std::string& path);

    int32_t x = 0, y = 0, width = 0, height = 0;
    QImage pressedPicture;
    QImage disabledPicture;
    PaneWnd* owner = nullptr;
    bool visible = true;
    bool checkable = false;
    bool checked = false;
    bool pressed = false;
    int32_t style = PICTURE;
    int32_t margin = 8;
    uint32_t fillColour = 0xFF000000u;
    bool enabled = true;
    std::wstring text;

    const QImage& normalPicture() const { return normal_; }

    // Style 3's caption: its font and where it is drawn. A caption wider than
    // twice the button wraps at blanks; its first line stays where a single
    // line sits (on the button's bottom edge, under the picture) and further
    // lines run on below the button. A word wider than that room is cut.
    static QFont captionFont();
    QRectF captionRect() const;

protected:
    // The normal picture's pressed and disabled looks, made once per picture.
    const QImage& halved();
    const QImage& grey();

private:
    void drawPicture(QPainter& painter);
    void drawPictureAndText(QPainter& painter);
    void drawPictureAndCaption(QPainter& painter);
    void drawSwatch(QPainter& painter);

    uint64_t id_;
    QImage normal_;
    QImage halved_;
    QImage grey_;
};

class FakeButtonBox {
public:
    static constexpr int kSlideTickMs = 20;

    FakeButtonBox();
    virtual ~FakeButtonBox() = default;

    uint64_t id() const { return id_; }
    virtual void onMouseDown(int x, int y);
    virtual void onMouseUp(int x, int y);
    virtual void onMouseMove(int x, int y);
    // One slide step when the timer is one of the box's buttons'.
    virtual bool onTimer(uint64_t timerId);
    virtual bool hitTest(int x, int y) const;
    virtual void draw(QPainter& painter);
    // Takes the button; the first one gives the frame its size.
    virtual void add(std::unique_ptr<FakeButton> button);
    virtual void select(FakeButton* button);
    void cancelPresses();

    const std::vector<std::unique_ptr<FakeButton>>& buttons() const { return buttons_; }
    int indexOf(const FakeButton* button) const;

    int32_t x = 0, y = 0, width = 0, height = 0;
    PaneWnd* owner = nullptr;
    int32_t highlightX = -1, highlightY = 0;
    int32_t targetX = 0, targetY = 0;
    int32_t highlightWidth = 0, highlightHeight = 0;
    bool visible = true;
    int32_t stepX = 0, stepY = 0;

private:
    uint64_t id_;
    std::vector<std::unique_ptr<FakeButton>> buttons_;
    QImage cache_;
};

class FakeSlider {
public:
    FakeSlider();

    uint64_t id() const { return id_; }
    void setRect(int px, int py, int w, int h);
    void setValue(float v);
    float getValue() const { return value_; }
    bool hitTest(int px, int py) const;
    void onMouseDown(int px, int py);
    bool onMouseMove(int px, int py);
    void onMouseUp(int px, int py);
    void draw(QPainter& painter);
    void setKnobPicture(QImage picture) { knobPicture_ = std::move(picture); }
    bool isPressed() const { return pressed_; }
    void cancelPress() { pressed_ = onKnob_ = false; }

    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t knobSize = 0;
    uint32_t leftColour = 0xFF1086FFu;
    uint32_t rightColour = 0xFFE0E0E0u;
    PaneWnd* owner = nullptr;

private:
    int half() const { return knobSize / 2; }
    int trackLength() const { return width - 2 * half(); }
    QRect knobRect() const;
    bool inTrackBand(int px, int py) const;
    // A position along the track as a value; 0 for a track of no length.
    float valueAt(float offset) const;

    uint64_t id_;
    float value_ = 0;
    float valueAtPress_ = 0;
    QImage knobPicture_;
    bool pressed_ = false;
    bool onKnob_ = false;
    int32_t pressX_ = 0, pressY_ = 0;
};
