// Prints the time of a whole-screen desktop capture into the board, from
// the click on the capture toolbar's whole-screen button to the first canvas
// frame that shows the picture (grab, PNG save, load, fit, add, frame;
// without the settle wait), beside a bare XShm grab plus QImage::save of the
// same screen in the same run. Two more lines show what the capture adds
// to that floor of its own: the PNG decode of the capture file and a
// repaint of the whole board with the picture. Runs its own Xvfb of
// 1920 x 1080 with a full-screen window of desktop-like content under the
// board.
#include "bench_x_server.h"
#include "latency_series.h"

#include "whiteboard/board_messages.h"
#include "whiteboard/capture/capture_services.h"
#include "whiteboard/capture/capture_toolbar_wnd.h"
#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/graphics_view.h"
#include "platform/screen_grab.h"
#include "platform/window_message.h"

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr int kRuns = 9;

// Window-like panels, text-like rows and a gradient: compresses like a
// desktop rather than like a flat colour.
class DesktopWindow : public QWidget {
public:
    DesktopWindow() : QWidget(nullptr, Qt::FramelessWindowHint) { setGeometry(0, 0, 1920, 1080); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient sky(0, 0, 1920, 1080);
        sky.setColorAt(0, QColor(0x20, 0x50, 0x80));
        sky.setColorAt(1, QColor(0x80, 0x40, 0x60));
        p.fillRect(rect(), sky);
        for (int w = 0; w < 4; ++w) {
            const QRect panel(80 + w * 440, 100 + w * 120, 700, 560);
            p.fillRect(panel, QColor(0xF4, 0xF4, 0xF0));
            p.fillRect(panel.x(), panel.y(), panel.width(), 28, QColor(0x30, 0x3A, 0x48));
            for (int row = 0; row < 24; ++row)
                for (int word = 0; word < 9; ++word)
                    p.fillRect(panel.x() + 16 + word * 74, panel.y() + 44 + row * 21, 30 + (row * 7 + word * 13) % 40,
                               9, QColor(0x40 + (word * 20) % 90, 0x40, 0x50));
        }
    }
};

// Notes the canvas paints that start while the current page holds a picture.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(GraphicsView& canvas) : canvas_(canvas) { canvas.installEventFilter(this); }
    bool paintedWithPicture = false;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && canvas_.page() && !canvas_.page()->items().empty())
            paintedWithPicture = true;
        return false;
    }

private:
    GraphicsView& canvas_;
};

}  // namespace

int main(int argc, char** argv)
{
    BenchXServer server;
    if (!server.ok()) {
        std::fprintf(stderr, "capture_bench: no Xvfb\n");
        return 1;
    }
    char folderName[] = "/tmp/capture-bench-XXXXXX";
    if (!mkdtemp(folderName))
        return 1;
    const std::filesystem::path folder(folderName);
    setenv("XDG_RUNTIME_DIR", folderName, 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);

    DesktopWindow desktop;
    desktop.show();
    CrayvoState state;
    CrayvoMainWnd board(state);
    CaptureServices services;
    services.grabDesktop = grabPrimaryMonitor;
    services.settleMs = 0;
    board.setCaptureServices(services);
    board.showBoard(false, true);
    if (!QTest::qWaitForWindowExposed(&desktop) || !QTest::qWaitForWindowExposed(&board))
        return 1;
    PaintWatch watch(board.canvas());

    LatencySeries bare("bare XShm grab + QImage::save");
    LatencySeries capture("click to the frame with the picture");
    LatencySeries decode("decode of the capture file");
    LatencySeries repaint("whole-board repaint with the picture");
    const QString captureFile = QString::fromStdString((folder / "Vantrel" / "Crayvo" / "desktopcapture.png").string());
    const QString barePath = QString::fromStdString((folder / "bare.png").string());
    for (int run = 0; run < kRuns; ++run) {
        board.canvas().page()->clearAll();
        board.canvas().refresh();
        QCoreApplication::processEvents();

        // The same screen as the capture sees: the board is hidden for it.
        board.showBoard(false, false);
        QGuiApplication::sync();
        auto t = BenchClock::now();
        if (!grabPrimaryMonitor().save(barePath, "PNG"))
            return 1;
        bare.values.push_back(microseconds(BenchClock::now() - t));
        board.showBoard(false, true);
        if (!QTest::qWaitForWindowExposed(&board))
            return 1;

        watch.paintedWithPicture = false;
        BenchClock::time_point clicked;
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* toolbar = dynamic_cast<CaptureToolbarWnd*>(w);
                if (!toolbar || !toolbar->isVisible())
                    continue;
                poll.stop();
                const FakeButton& b = toolbar->button(CaptureToolbarWnd::WHOLE_SCREEN);
                clicked = BenchClock::now();
                QTest::mouseClick(toolbar, Qt::LeftButton, {}, QPoint(b.x + b.width / 2, b.y + b.height / 2));
                return;
            }
        });
        poll.start();
        postWindowMessage(&board, UM_START_CAPTURE);
        while (!watch.paintedWithPicture)
            QCoreApplication::processEvents();
        capture.values.push_back(microseconds(BenchClock::now() - clicked));
        if (board.canvas().page()->items().size() != 1)
            capture.lost++;

        t = BenchClock::now();
        if (QImage(captureFile).isNull())
            return 1;
        decode.values.push_back(microseconds(BenchClock::now() - t));
        t = BenchClock::now();
        board.repaint();
        QGuiApplication::sync();
        repaint.values.push_back(microseconds(BenchClock::now() - t));
    }
    std::printf("whole-screen capture into the board at 1920 x 1080 (Xvfb), %d runs\n", kRuns);
    bare.print();
    capture.print();
    decode.print();
    repaint.print();
    std::sort(bare.values.begin(), bare.values.end());
    std::sort(capture.values.begin(), capture.values.end());
    std::printf("  ratio of medians: %.2f (goal: within 1.5)\n",
                capture.values[kRuns / 2] / bare.values[kRuns / 2]);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
