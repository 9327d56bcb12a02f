// Pen latency of the annotation overlay in the running program: from a
// client's "MsgMotionEvent" written on the message connection to its stroke's
// pixel seen on the X server (an XShm read of a few pixels), beside a bare
// QPainter line drawn into a window of the same size in this process and
// timed to its pixel the same way, sample by sample in one run.
//
//   press: a press and a release at once (a short stroke drawn when it ends)
//   move:  moves 30 ms apart inside a stroke (the overlay shows a client's
//          moves at most every 60 ms), each timed to its own segment
//
// usage: overlay_pen_bench [strokes]   (default 300)
// Needs root (the program runs in a private network namespace), DISPLAY (a
// test X server such as Xvfb, 1920 x 1080, nothing else drawing on it) and
// the built program.
// Qt before Xlib: Xlib defines Bool, Status and None as macros.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPaintEvent>
#include <QWidget>

#include "hub_harness.h"
#include "latency_series.h"
#include "capture/common/tcp_io.h"
#include "shm_probe.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using Clock = BenchClock;
constexpr unsigned long kBehind = 0x3366CC;
constexpr int kMoveGapMs = 30;
constexpr int kMovesPerStroke = 6;

// Polls (running Qt's events between reads) until `test` holds for the
// pixel; false after 3 s. The pause between reads keeps the observer from
// crowding the X server that both paths draw through.
template <typename Test>
bool waitFor(ShmProbe& probe, int x, int y, Test test)
{
    return waitForPixel(probe, x, y, test, [] {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    });
}

// The bare path: a full-screen window over everything whose picture gets
// one red line per sample, shown through an ordinary update.
class BareLineWindow : public QWidget {
public:
    BareLineWindow() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        picture_ = QImage(1920, 1080, QImage::Format_RGB32);
        picture_.fill(QColor(0x20, 0x20, 0x20));
        setGeometry(0, 0, 1920, 1080);
    }
    void line(QPoint from, QPoint to)
    {
        QPainter painter(&picture_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::red, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(from, to);
        update(QRect(from, to).normalized().adjusted(-5, -5, 5, 5));
    }
    void reset() { picture_.fill(QColor(0x20, 0x20, 0x20)); update(); }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPainter painter(this);
        painter.drawImage(e->rect().topLeft(), picture_, e->rect());
    }

private:
    QImage picture_;
};

Json::Value motion(int action, int x, int y)
{
    Json::Value m(Json::objectValue);
    m["action"] = action;
    m["absolute"] = true;
    m["dx"] = x;
    m["dy"] = y;
    return m;
}

int fail(const std::string& why)
{
    std::fprintf(stderr, "overlay_pen_bench: %s\n", why.c_str());
    return 1;
}

int run(int strokes, int argc, char** argv)
{
    HubHarness harness(QV_PROGRAM_DIR);
    std::string why;
    if (!harness.check({.display = true, .screenWidth = 1920, .screenHeight = 1080}, why))
        return fail(why);
    const std::string displayName = std::getenv("DISPLAY");
    Display* x = XOpenDisplay(displayName.c_str());
    if (!x || !XShmQueryExtension(x))
        return fail("cannot open the X display or it has no XShm");

    // Something to draw over: one colour behind everything.
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    attributes.background_pixel = kBehind;
    Window behind = XCreateWindow(x, DefaultRootWindow(x), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(x, behind);
    XSync(x, False);

    std::unique_ptr<TestClient> client;
    if (!harness.startControlled({.profile = kMeasuringProfile, .display = displayName}, client, why))
        return fail(why);
    QApplication app(argc, argv);  // after the program's start: on the same display through xcb
    int on = 1;
    setsockopt(client->fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::string brush = fullName("MsgBrush");
    const std::string pen = fullName("MsgMotionEvent");
    auto send = [&](const std::string& name, const Json::Value& m) {
        auto frame = MessageServer::packMessage(name, m, nullptr, 0);
        TcpSend(client->fd(), frame->getLen(), frame->getBuffer());
    };
    auto action = [](int a) {
        Json::Value m(Json::objectValue);
        m["action"] = a;
        return m;
    };

    ShmProbe probe(x);  // the display stays open to the end of the program
    send(brush, action(1));
    if (!waitFor(probe, 960, 540, [](unsigned long p) { return p == kBehind; }))
        return fail("the overlay never showed the desktop");

    BareLineWindow bare;
    LatencySeries barePress("bare QPainter line -> pixel seen");
    LatencySeries press("overlay press + release -> pixel seen");
    LatencySeries moves("overlay move -> its segment seen");
    auto behindAt = [&](int px, int py) { return waitFor(probe, px, py, [](unsigned long p) { return p == kBehind; }); };

    int lastYA = 0, lastYB = 0;
    for (int i = 0; i < strokes; ++i) {
        const int yA = 150 + (i % 100) * 7, yB = yA + 3;
        // The bare line, its window raised over the overlay.
        bare.show();
        bare.raise();
        // The first map of the window can take seconds on a loaded server: two tries.
        auto bareUp = [](unsigned long p) { return p == 0x202020; };
        if (!waitFor(probe, 220, yA, bareUp) && !waitFor(probe, 220, yA, bareUp))
            return fail("the bare window never came up (pixel " + std::to_string(probe.at(220, yA)) + ")");
        auto begin = Clock::now();
        bare.line({200, yA}, {240, yA});
        if (waitFor(probe, 220, yA, isRed))
            barePress.values.push_back(microseconds(Clock::now() - begin));
        else
            ++barePress.lost;
        bare.hide();
        bare.reset();

        // The overlay, cleared (its full repaint seen where the last strokes
        // were, so it is not timed below), then a short stroke and a drawn one.
        send(brush, action(2));
        if (i > 0 && (!behindAt(220, lastYA) || !behindAt(500, lastYB)))
            return fail("the overlay did not clear");
        lastYA = yA;
        lastYB = yB;
        begin = Clock::now();
        send(pen, motion(0, 200, yA));
        send(pen, motion(1, 240, yA));
        if (waitFor(probe, 220, yA, isRed))
            press.values.push_back(microseconds(Clock::now() - begin));
        else
            ++press.lost;

        std::vector<Clock::time_point> sentAt(kMovesPerStroke);
        std::atomic<int> sent {0};
        send(pen, motion(0, 400, yB));
        std::thread sender([&] {
            for (int k = 0; k < kMovesPerStroke; ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kMoveGapMs));
                sentAt[k] = Clock::now();
                send(pen, motion(2, 440 + 40 * k, yB));
                sent = k + 1;
            }
        });
        for (int k = 0; k < kMovesPerStroke; ++k) {
            while (sent.load() <= k)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (waitFor(probe, 420 + 40 * k, yB, isRed))
                moves.values.push_back(microseconds(Clock::now() - sentAt[k]));
            else
                ++moves.lost;
        }
        sender.join();
        send(pen, motion(1, 440 + 40 * kMovesPerStroke, yB));
    }

    std::printf("overlay pen latency on %s, %d strokes (opaque overlay: no compositing manager)\n",
                displayName.c_str(), strokes);
    barePress.print();
    press.print();
    moves.print();
    const double bareP50 = barePress.at(0.5);
    std::printf("press p50 / bare p50: %.2f (goal: at most 3)\n", bareP50 > 0 ? press.at(0.5) / bareP50 : 0.0);
    std::printf("move p99: %.1f ms (goal: under 80 ms); move p50 / bare p50: %.2f\n", moves.at(0.99) / 1000,
                bareP50 > 0 ? moves.at(0.5) / bareP50 : 0.0);
    XDestroyWindow(x, behind);
    XSync(x, False);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int strokes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    return run(strokes, argc, argv);
}
