// FakeButtonBox: a radio group of fake buttons with a sliding frame.
#include "whiteboard/panes/fake_controls.h"

#include "whiteboard/panes/pane_wnd.h"
#include "platform/quendra_ui.h"
#include "platform/window_message.h"

#include <QPainter>

FakeButtonBox::FakeButtonBox() : id_(PaneWnd::newControlId()) {}

// The buttons' positions are relative to the box, so the box's corner is taken off first: with the
// box at (300, 20) a press at (310, 25) reaches them as (10, 5). Each button does its own hit
// test.
void FakeButtonBox::onMouseDown(int px, int py)
{
    if (visible)
        for (auto& b : buttons_)
            b->onMouseDown(px - x, py - y);
}

void FakeButtonBox::onMouseUp(int px, int py)
{
    // Passed to all buttons wherever the release happens, because a pressed button must hear of it
    // to click and to drop its pressed state.
    if (visible)
        for (auto& b : buttons_)
            b->onMouseUp(px - x, py - y);
}

void FakeButtonBox::onMouseMove(int px, int py)
{
    if (visible)
        for (auto& b : buttons_)
            b->onMouseMove(px - x, py - y);
}

// Lets go of the presses without posting a click. It works on a hidden box too, unlike the mouse
// calls.
void FakeButtonBox::cancelPresses()
{
    for (auto& b : buttons_)
        b->pressed = false;
}

bool FakeButtonBox::hitTest(int px, int py) const
{
    return visible && px >= x && px < x + width && py >= y && py < y + height;
}

// The button takes the box's owner here, so set `owner` before adding; a button without one posts
// nothing. Add before the first draw as well, since the picture cached there is not rebuilt. A
// frame size set beforehand is kept.
void FakeButtonBox::add(std::unique_ptr<FakeButton> button)
{
    button->owner = owner;
    if (highlightWidth == 0)
        highlightWidth = button->width;
    if (highlightHeight == 0)
        highlightHeight = button->height;
    buttons_.push_back(std::move(button));
}

int FakeButtonBox::indexOf(const FakeButton* button) const
{
    for (size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i].get() == button)
            return int(i);
    return -1;
}

// Starts the slide from the button checked so far; with none checked, the frame starts from where
// it stands. A hidden box or a button from elsewhere changes nothing, so callers may offer one
// button to several boxes.
void FakeButtonBox::select(FakeButton* button)
{
    const int index = indexOf(button);
    if (!visible || index < 0)
        return;
    targetX = button->x;
    targetY = button->y;
    for (auto& b : buttons_) {
        if (b->isChecked()) {
            highlightX = b->x;
            highlightY = b->y;
        }
        b->setChecked(false);
    }
    button->setChecked(true);
    // A fifth of the way per tick, on each axis by itself: from 10 to 110 is 20 a tick, so five
    // ticks of 20 ms. Selecting the checked button again gives steps of 0, and the first tick ends
    // the slide.
    stepX = (targetX - highlightX) / 5;
    stepY = (targetY - highlightY) / 5;
    if (owner) {
        // The timer runs under the button's id, which is how onTimer() knows it as the box's own.
        // The selection is posted at once, without waiting for the frame to arrive.
        owner->startControlTimer(button->id(), kSlideTickMs);
        postWindowMessage(owner, UM_BOX_SELECT, intptr_t(id_), index);
    }
}

namespace {
// One step toward the target; a step of 0 (closer than five steps) snaps,
// else the frame would never arrive.
void stepToward(int32_t& at, int32_t target, int32_t step)
{
    if (step == 0) {
        at = target;
        return;
    }
    // Division drops the remainder, so the last step may pass the target and is cut back: from 0
    // to 13 the step is 2, and the seventh tick lands on 14 and becomes 13.
    at += step;
    if ((step > 0 && at >= target) || (step < 0 && at <= target))
        at = target;
}
}  // namespace

// False tells the caller to try its other controls. Each timer is stopped by its own tick once
// both axes have arrived, so a selection made during another slide leaves no timer running.
bool FakeButtonBox::onTimer(uint64_t timerId)
{
    bool mine = false;
    for (auto& b : buttons_)
        mine = mine || b->id() == timerId;
    if (!mine)
        return false;
    stepToward(highlightX, targetX, stepX);
    stepToward(highlightY, targetY, stepY);
    if (highlightX == targetX && highlightY == targetY && owner)
        owner->killControlTimer(timerId);
    return true;
}

void FakeButtonBox::draw(QPainter& painter)
{
    if (!visible)
        return;
    // The buttons are drawn once: later states show through the frame only.
    // Premultiplied: the form Qt blends without converting at each draw.
    if (cache_.isNull() && width > 0 && height > 0) {
        cache_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        cache_.fill(Qt::transparent);
        QPainter p(&cache_);
        for (auto& b : buttons_)
            b->draw(p);
    }
    painter.save();
    painter.translate(x, y);
    painter.drawImage(QPoint(0, 0), cache_);
    // highlightX starts at -1, which keeps the frame hidden until a selection or the owner places
    // it.
    if (highlightX >= 0 && highlightY >= 0) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(QColor::fromRgba(0xFFFF0000u), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(quendra::roundRect(QRectF(highlightX, highlightY, highlightWidth, highlightHeight), 4));
    }
    painter.restore();
}
