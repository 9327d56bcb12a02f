/*
 * Computes what a card shows and paints it into an image, without touching a window. A timer's
 * text and colour follow from its duration and elapsed time alone; paintCard then draws any text
 * in the size cardFont picks. The same corner radius shapes the painted rectangle and the window
 * mask, so the two match.
 */
#include "ui/classroom/classroom_card.h"

#include "platform/quendra_ui.h"
#include "ui/ui_fonts.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

TimerText timerText(int64_t durationMs, int64_t elapsedMs, bool reverse)
{
    // The inner max keeps clamp's upper bound from falling below its lower one when the duration
    // is negative.
    elapsedMs = std::clamp<int64_t>(elapsedMs, 0, std::max<int64_t>(durationMs, 0));
    const int64_t left = durationMs - elapsedMs;
    const int64_t shown = reverse ? left : elapsedMs;
    const int64_t minutes = shown / 60000;
    // Part seconds are dropped: 89800 ms left gives 1 minute and 89 - 60 = 29 seconds, "01:29".
    // There is no hours field, so 100 minutes shows as "100:00".
    const int64_t seconds = shown / 1000 - minutes * 60;
    TimerText result;
    result.text = QString::asprintf("%02d:%02d", static_cast<int>(minutes), static_cast<int>(seconds));
    // Counting down: the last ten seconds shown; counting up: less than ten
    // seconds to go.
    result.red = reverse ? shown <= 10000 : left < 10000;
    return result;
}

QFont cardFont(const QString& text, double uiScale)
{
    const int full = std::max(1, static_cast<int>(144 * uiScale));
    QFont font = pixelFont(QStringLiteral("Arial"), full);
    // A long name at the full size would run off both sides of the card:
    // it gets the largest size at which it fits between the margins.
    const double room = kCardWidth - 2 * kCardTextMargin;
    // Text 1504 pixels wide at size 144 has 752 to fit in, so it gets 144 x 752 / 1504 = 72.
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    if (width > room)
        font.setPixelSize(std::max(1, static_cast<int>(full * room / width)));
    return font;
}

QImage paintCard(const QString& text, const QColor& colour, double uiScale)
{
    ensureUiFontSubstitutes();
    QImage card(kCardWidth, kCardHeight, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so the corners must be cleared explicitly.
    card.fill(Qt::transparent);
    QPainter painter(&card);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF whole(0, 0, kCardWidth, kCardHeight);
    const QColor light = kCardLight;
    // The half-pixel inset keeps the 1-pixel outline, centred on its path, inside the image.
    const QPainterPath outline = quendra::roundRect(whole.adjusted(0.5, 0.5, -0.5, -0.5), kCardCornerRadius);
    painter.fillPath(outline, light);
    painter.setPen(QPen(light, 1));
    painter.drawPath(outline);
    painter.setFont(cardFont(text, uiScale));
    painter.setPen(colour);
    painter.drawText(whole, Qt::AlignCenter, text);
    return card;
}

QRegion cardRegion()
{
    const QPainterPath outline = quendra::roundRect(QRectF(0, 0, kCardWidth, kCardHeight), kCardCornerRadius);
    return QRegion(outline.toFillPolygon().toPolygon());
}
