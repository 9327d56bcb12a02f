#pragma once
// The 800 x 450 card that the timer and the roll call show: a light rounded
// rectangle with one large centred text. The corners outside the rounded
// rectangle are transparent. Pure functions; the painting needs a
// QGuiApplication (fonts) and runs on the UI thread.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRegion>
#include <QString>

#include <cstdint>

inline constexpr int kCardWidth = 800;
inline constexpr int kCardHeight = 450;
inline const QColor kCardTextGrey = QColor::fromRgba(0xFF696969);
inline const QColor kCardTextRed = QColor::fromRgba(0xFFFF0000);
inline const QColor kCardLight = QColor::fromRgba(0xFFF5F5F5);
inline constexpr int kCardCornerRadius = 12;

struct TimerText {
    QString text;  // "mm:ss"
    bool red = false;
};

// What a timer of `durationMs` shows `elapsedMs` after its start: the time
// left when counting down (`reverse`), else the time passed, never below 0
// and never past the duration; red during the last ten seconds.
TimerText timerText(int64_t durationMs, int64_t elapsedMs, bool reverse);

// The card's text keeps this much room from each side edge.
inline constexpr int kCardTextMargin = 24;

// "Arial" of 144 x `uiScale` pixels, or smaller when `text` would not fit
// the card's width inside its margins at that size.
QFont cardFont(const QString& text, double uiScale);

// The card picture (ARGB32 premultiplied, kCardWidth x kCardHeight) with
// `text` centred in cardFont.
QImage paintCard(const QString& text, const QColor& colour, double uiScale);

// The pixels of the card's rounded rectangle: a window mask that cuts the
// corners off where no compositing manager blends the transparent ones.
QRegion cardRegion();
