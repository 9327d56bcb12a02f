#pragma once
// Pieces of the desktop capture tests: a desktop fixture, a recording sound
// player and a driver that presses the capture windows' buttons once they
// show.
#include "canvas_test_support.h"

#include "whiteboard/capture/capture_services.h"
#include "whiteboard/capture/capture_toolbar_wnd.h"
#include "whiteboard/capture/capture_wnd.h"

#include <QApplication>
#include <QTest>

#include <functional>

// A 640 x 480 desktop of four quadrants (red, green, blue, white) with the
// low bits varying by position, so that a crop that is one pixel off shows.
inline QImage quadrantDesktop(int w = 640, int h = 480)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w / 2, bottom = y >= h / 2;
            const QRgb base = bottom ? (right ? 0xFFF0F0F0u : 0xFF0000F0u) : (right ? 0xFF00F000u : 0xFFF00000u);
            row[x] = base | uint32_t((x + 3 * y) & 0x0F) << 8;
        }
    }
    return img;
}

class RecordingSoundPlayer : public SoundClipPlayer {
public:
    int played = 0;
    void play(std::shared_ptr<const SoundClip> clip) override { played += clip && !clip->samples.empty(); }
};

// Injected grab and sound, no settle time.
inline CaptureServices testServices(std::function<QImage()> grab, std::shared_ptr<RecordingSoundPlayer> sound)
{
    CaptureServices s;
    s.grabDesktop = std::move(grab);
    s.shutter = std::move(sound);
    s.shutterClip = makeShutterClick();
    s.settleMs = 0;
    return s;
}

template <typename Window>
Window* shownWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = dynamic_cast<Window*>(w); found && found->isVisible())
            return found;
    return nullptr;
}

// Runs `act` on the first visible window of type Window, polling from the
// event loop (the windows run modally); gives up after 20 s.
template <typename Window>
void whenShown(std::function<void(Window&)> act)
{
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, act] {
        Window* w = shownWindow<Window>();
        if (!w && clock->elapsed() < 20000)
            return;
        timer->stop();
        timer->deleteLater();
        delete clock;
        if (w)
            act(*w);
    });
    timer->start();
}

inline QPoint centreOf(const FakeButton& b) { return QPoint(b.x + b.width / 2, b.y + b.height / 2); }

inline void clickToolbar(CaptureToolbarWnd::Button button)
{
    whenShown<CaptureToolbarWnd>([button](CaptureToolbarWnd& t) {
        QTest::mouseClick(&t, Qt::LeftButton, {}, centreOf(t.button(button)));
    });
}
