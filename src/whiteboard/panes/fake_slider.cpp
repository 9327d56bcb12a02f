// FakeSlider: a horizontal track with a knob, value 0 .. 1.
#include "whiteboard/panes/fake_controls.h"

#include "whiteboard/panes/pane_wnd.h"
#include "platform/window_message.h"

#include <QPainter>

#include <algorithm>

FakeSlider::FakeSlider() : id_(PaneWnd::newControlId()) {}

// The knob is three times the track's height, and the track is inset by half a knob at each end so
// that the knob stays within the width. With w 200 and h 6 the knob is 18 and the track 182 long.
void FakeSlider::setRect(int px, int py, int w, int h)
{
    x = px, y = py, width = w, height = h;
    knobSize = 3 * h;
}

// An unchanged value posts nothing. The message carries no value, so the owner reads getValue()
// when it handles it.
void FakeSlider::setValue(float v)
{
    const float clamped = std::clamp(v, 0.f, 1.f);
    if (clamped == value_)
        return;
    value_ = clamped;
    if (owner)
        postWindowMessage(owner, UM_SLIDER_CHANGED, intptr_t(id_), 0);
}

QRect FakeSlider::knobRect() const
{
    // This is the knob's left edge; its centre lies half a knob further right, on the track. At x
    // 0, track 182 and value 0.5 the left edge is 91.
    return QRect(int(float(trackLength()) * value_ + float(x)), y + height / 2 - half(), knobSize, knobSize);
}

bool FakeSlider::inTrackBand(int px, int py) const
{
    return px >= x + half() && px < x + half() + trackLength() && py >= y - half() && py < y + height + half();
}

bool FakeSlider::hitTest(int px, int py) const { return inTrackBand(px, py) || knobRect().contains(px, py); }

float FakeSlider::valueAt(float offset) const
{
    const int length = trackLength();
    return length > 0 ? offset / float(length) : 0.f;
}

void FakeSlider::onMouseDown(int px, int py)
{
    if (!hitTest(px, py))
        return;
    pressed_ = true;
    // Decided before setValue(), which moves the knob under the pointer: a press on the bare track
    // jumps there but starts no drag. With x 0, half 9 and track 182, a press at 100 gives 91 /
    // 182 = 0.5.
    onKnob_ = knobRect().contains(px, py);
    valueAtPress_ = value_;
    pressX_ = px, pressY_ = py;
    if (!onKnob_)
        setValue(valueAt(float(px - x - half())));
}

bool FakeSlider::onMouseMove(int px, int)
{
    if (!pressed_ || !onKnob_)
        return false;
    // Counted from the press and not from the last move, so rounding does not add up and the knob
    // keeps its offset from the pointer.
    setValue(valueAtPress_ + valueAt(float(px - pressX_)));
    return true;
}

void FakeSlider::onMouseUp(int px, int)
{
    if (pressed_ && onKnob_)
        setValue(valueAtPress_ + valueAt(float(px - pressX_)));
    pressed_ = onKnob_ = false;
}

void FakeSlider::draw(QPainter& painter)
{
    const bool smooth = painter.testRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int mid = y + height / 2;
    // The knob's centre, where the two colours meet; the knob picture covers the joint.
    const int split = int(value_ * float(trackLength()) + float(x + half()));
    QPen pen(QColor::fromRgba(leftColour), height, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(x + half(), mid, split, mid);
    pen.setColor(QColor::fromRgba(rightColour));
    painter.setPen(pen);
    painter.drawLine(split, mid, x + half() + trackLength(), mid);
    if (!knobPicture_.isNull())
        painter.drawImage(knobRect(), knobPicture_);
    painter.setRenderHint(QPainter::Antialiasing, smooth);
}
