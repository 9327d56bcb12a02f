/*
 * Shows cards that are painted ahead as whole images. New text goes through redraw, which replaces
 * the image and asks for a repaint; paintEvent then only copies it to the window. The timer card
 * feeds this path from a repeating timer, and a single-shot timer reports when the card is due to
 * close.
 */
#include "ui/classroom/card_wnd.h"

#include "platform/window_hints.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

CardWnd::CardWnd(double uiScale, bool compositing)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      uiScale_(uiScale),
      translucent_(compositing)
{
    if (translucent_)
        setAttribute(Qt::WA_TranslucentBackground);
    else
        setMask(cardRegion());
    setFixedSize(kCardWidth, kCardHeight);
}

void CardWnd::showCentred()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, kCardWidth, kCardHeight);
    move(area.x() + (area.width() - kCardWidth) / 2, area.y() + (area.height() - kCardHeight) / 2);
    if (!isVisible()) {
        show();
        setSkipTaskbar(this);
    }
    raise();
}

void CardWnd::redraw(const QString& text, const QColor& colour)
{
    card_ = paintCard(text, colour, uiScale_);
    update();
}

void CardWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Source mode overwrites the window's pixels, alpha included, so the card's transparent
    // corners replace what was there instead of blending with it.
    if (translucent_) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    } else {
        // The edge pixels that the mask keeps get the card's colour, not
        // their part of the transparent corners over black.
        painter.fillRect(rect(), kCardLight);
    }
    painter.drawImage(0, 0, card_);
}

TimerWnd::TimerWnd(double uiScale, bool compositing, std::function<int64_t()> now, std::function<void()> finished)
    : CardWnd(uiScale, compositing), now_(std::move(now)), finished_(std::move(finished))
{
    tick_ = new QTimer(this);
    tick_->setInterval(kTickMs);
    connect(tick_, &QTimer::timeout, this, [this] { tick(); });
    close_ = new QTimer(this);
    close_->setSingleShot(true);
    close_->setInterval(kCloseDelayMs);
    connect(close_, &QTimer::timeout, this, [this] {
        if (finished_)
            finished_();
    });
}

void TimerWnd::showTimer(int minute, int second, bool reverse)
{
    durationMs_ = (static_cast<int64_t>(minute) * 60 + second) * 1000;
    startMs_ = now_();
    reverse_ = reverse;  // before the first draw, so a restart shows its own direction
    // A restart during the close delay must cancel it, or finished_ would run while the card
    // counts again.
    close_->stop();
    tick_->start();
    // Must follow start(): with a zero duration this call already stops the ticking and starts the
    // close delay. It also paints the card before it is shown.
    tick();
    showCentred();
}

void TimerWnd::tick()
{
    // Read from the clock, not counted in ticks, so late ticks cause no drift.
    const int64_t elapsed = now_() - startMs_;
    const TimerText shown = timerText(durationMs_, elapsed, reverse_);
    redraw(shown.text, shown.red ? kCardTextRed : kCardTextGrey);
    // The isActive check keeps a further direct call after the end from restarting the close
    // delay.
    if (elapsed >= durationMs_ && tick_->isActive()) {
        tick_->stop();
        close_->start();
    }
}

bool TimerWnd::isTicking() const { return tick_->isActive(); }
bool TimerWnd::isClosing() const { return close_->isActive(); }

RandomWnd::RandomWnd(double uiScale, bool compositing) : CardWnd(uiScale, compositing) {}

void RandomWnd::showName(const QString& name)
{
    name_ = name;
    redraw(name_, kCardTextGrey);
    showCentred();
}
