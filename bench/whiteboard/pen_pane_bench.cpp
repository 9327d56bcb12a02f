// Prints the cost of one drag step of the pen pane's width slider (the mouse
// move, the posted slider change, the pen written into the canvas and the
// 553 x 287 repaint) beside a bare drawImage of the pane's background in the
// same run. Run with QT_QPA_PLATFORM=offscreen.
#include "latency_series.h"

#include "whiteboard/board_pictures.h"
#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/graphics_view.h"
#include "whiteboard/panes/pane_brush.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <qpa/qwindowsysteminterface.h>

#include <cstdio>
#include <cstdlib>

namespace {
// Times one step of dragging the pen pane's width slider from mouse move to changed pen. main
// opens the pane on a board, presses on the knob, and sends kRuns moves, delivering the events
// posted to the pane after each one. It also compares the canvas pen's width before and after, so
// steps that had no effect are counted and not mistaken for fast ones.
constexpr int kRuns = 1000;

double median(LatencySeries& s)
{
    std::sort(s.values.begin(), s.values.end());
    return s.values[s.values.size() / 2];
}

// sendEvent runs the handler before it returns and does not take ownership, so the event can live
// on the stack. button is the one that caused the event and buttons those held: a drag move has
// none and left, the release left and none.
void sendMouse(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, at, w.mapToGlobal(at), button, buttons, {});
    QCoreApplication::sendEvent(&w, &e);
}
}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    QWindowSystemInterface::handleScreenGeometryChange(screen, QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080));
    QCoreApplication::processEvents();
    const auto images = std::filesystem::path(QV_SOURCE_DIR) / "resources/images/whiteboard";
    CrayvoState state;
    BoardPictures pictures;
    // Both sets are needed before the board is built, since the state it is constructed from
    // carries the pane pictures, pen textures and stamps.
    if (!loadPanePictures(images, state.panePictures) || !loadBoardPictures(images, pictures)) {
        std::fprintf(stderr, "pictures missing in %s\n", images.c_str());
        return 1;
    }
    state.penTextures = pictures.textures;
    state.penStamps = pictures.stamps;
    CrayvoMainWnd board(state);
    board.showBoard(false, true);
    board.togglePaneCentered(CrayvoMainWnd::PANE_BRUSH, 960, 900);
    QCoreApplication::processEvents();
    auto& pane = *static_cast<PaneBrush*>(board.pane(CrayvoMainWnd::PANE_BRUSH).window());

    // Press on the knob (value 5 / 57), then move it back and forth.
    const QPoint knob(int(246 * pane.slider().getValue() + 6) + 15, 38);
    sendMouse(pane, QEvent::MouseButtonPress, knob, Qt::LeftButton, Qt::LeftButton);
    // Clears what the press posted, so that the first timed step does not pay for it.
    QCoreApplication::sendPostedEvents();
    int i = 0;
    int missed = 0;
    auto step = LatencySeries("slider drag step (move, message, pen, repaint)");
    for (int run = 0; run < kRuns; ++run) {
        // With the knob at 42, x runs from 43 to 142 and then jumps back to 43, so each move goes
        // to a different place from the one before.
        const QPoint to(knob.x() + 1 + i++ % 100, 38);
        const float before = board.canvas().pen().width;
        const auto t = BenchClock::now();
        sendMouse(pane, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        // Delivers only events posted to the pane itself; those for other objects stay out of the
        // figure.
        QCoreApplication::sendPostedEvents(&pane);
        step.values.push_back(microseconds(BenchClock::now() - t));
        if (board.canvas().pen().width == before)
            ++missed;
    }
    step.lost = missed;
    sendMouse(pane, QEvent::MouseButtonRelease, knob, Qt::LeftButton, Qt::NoButton);

    // Converted beforehand to the target's format, so the timed drawImage has no pixel conversion
    // to do.
    const QImage background = state.panePictures.at(2077).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage target(background.size(), QImage::Format_ARGB32_Premultiplied);
    auto bare = LatencySeries("bare drawImage 553 x 287");
    for (int run = 0; run < kRuns; ++run) {
        const auto t = BenchClock::now();
        QPainter p(&target);
        p.drawImage(0, 0, background);
        // Ends the painting before the clock is read, so all of its work is in the sample.
        p.end();
        bare.values.push_back(microseconds(BenchClock::now() - t));
    }

    std::printf("pen pane (%d runs each)\n", kRuns);
    step.print();
    bare.print();
    std::printf("  drag step median %.1f us (goal: under 2000 us); step / bare drawImage, medians: %.2f (goal: within 4)\n",
                median(step), median(step) / median(bare));
    return 0;
}
