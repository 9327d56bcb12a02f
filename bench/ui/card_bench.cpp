// One timer-card redraw (the card picture painted, then the window
// repainted) beside a bare QPainter fill and drawText of the same text into
// an 800 x 450 QImage, in the same run. Offscreen.
//   card_bench [iterations]
#include "../latency_series.h"
#include "ui/classroom/card_wnd.h"
#include "ui/classroom/classroom_card.h"
#include "ui/ui_fonts.h"

#include <QApplication>
#include <QPainter>

#include <cstdlib>

int main(int argc, char** argv)
{
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    ensureUiFontSubstitutes();

    int64_t now = 0;
    TimerWnd timer(1.0, /*compositing=*/true, [&] { return now; }, [] {});
    timer.showTimer(99, 0, true);
    QImage bare(kCardWidth, kCardHeight, QImage::Format_ARGB32_Premultiplied);
    const QFont font = pixelFont(QStringLiteral("Arial"), 144);

    LatencySeries ours("timer card redraw (paint + repaint)");
    LatencySeries plain("bare fill + drawText into a QImage");
    for (int i = 0; i < iterations; ++i) {
        now += 1000;  // a new text every round
        auto start = BenchClock::now();
        timer.tick();
        timer.repaint();
        ours.values.push_back(microseconds(BenchClock::now() - start));

        const QString text = timerText(99 * 60000, now, true).text;
        start = BenchClock::now();
        {
            QPainter p(&bare);
            p.fillRect(bare.rect(), QColor::fromRgba(0xFFF5F5F5));
            p.setFont(font);
            p.setPen(kCardTextGrey);
            p.drawText(bare.rect(), Qt::AlignCenter, text);
        }
        plain.values.push_back(microseconds(BenchClock::now() - start));
    }
    ours.print();
    plain.print();
    std::sort(ours.values.begin(), ours.values.end());
    std::sort(plain.values.begin(), plain.values.end());
    const double ratio = ours.values[ours.values.size() / 2] / plain.values[plain.values.size() / 2];
    std::printf("median ratio %.2fx\n", ratio);
    return 0;
}
