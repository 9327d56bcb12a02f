#pragma once
// The timer (TimerWnd) and the roll-call name card (RandomWnd): 800 x 450
// tool windows with rounded corners, centred on the primary monitor, on top
// of others. With a compositing manager the window is translucent and its
// corners are transparent pixels; without one X would show those black, so
// the window is opaque and a window mask cuts the corners off (the desktop
// shows there, and a click there goes to what is behind). Whether a
// compositing manager runs is asked once, when the card is made.
// Created and shown by ClassroomWindows; UI thread only.
#include "ui/classroom/classroom_card.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>

class QTimer;

class CardWnd : public QWidget {
public:
    CardWnd(double uiScale, bool compositing);
    // Shows the card centred on the primary monitor, on top.
    void showCentred();
    // The picture last drawn (for the owner's tests).
    const QImage& card() const { return card_; }
    bool isTranslucent() const { return translucent_; }

protected:
    void redraw(const QString& text, const QColor& colour);
    void paintEvent(QPaintEvent* event) override;

private:
    const double uiScale_;
    const bool translucent_;
    QImage card_;
};

class TimerWnd final : public CardWnd {
public:
    static constexpr int kTickMs = 200;          // timer 100
    static constexpr int kCloseDelayMs = 3000;   // timer 101

    // `now` gives milliseconds of a monotonic clock; `finished` is called
    // (once, from timer 101) when the card should close.
    TimerWnd(double uiScale, bool compositing, std::function<int64_t()> now, std::function<void()> finished);

    // (Re)starts the timer with minute x 60 + second seconds.
    void showTimer(int minute, int second, bool reverse);
    // Timer 100's work: redraws; at the end stops ticking and starts the
    // close delay. Public for tests that drive the clock by hand.
    void tick();
    bool isTicking() const;
    bool isClosing() const;

private:
    std::function<int64_t()> now_;
    std::function<void()> finished_;
    int64_t durationMs_ = 0;
    int64_t startMs_ = 0;
    bool reverse_ = true;
    QTimer* tick_ = nullptr;
    QTimer* close_ = nullptr;
};

class RandomWnd final : public CardWnd {
public:
    RandomWnd(double uiScale, bool compositing);
    void showName(const QString& name);
    const QString& name() const { return name_; }

private:
    QString name_;
};
