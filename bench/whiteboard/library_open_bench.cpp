// Prints the time from openCrayvo to the board's first frame at 1920 x 1080,
// the first open (board created) and later ones (hidden board shown again),
// beside a bare frameless QWidget of the same size shown and painted once,
// in the same run. The real libCrayvo4.so is loaded from the built program
// folder as the main program loads it. A frame counts as done when the
// event loop runs again after the window's paint (the flush included).
// Run with QT_QPA_PLATFORM=offscreen.
#include "latency_series.h"

#include "platform/crayvo_api.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <qpa/qwindowsysteminterface.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kRuns = 9;

// The bare comparison: fills itself once per paint.
class BareWidget : public QWidget {
public:
    BareWidget() : QWidget(nullptr, Qt::FramelessWindowHint) { resize(1920, 1080); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0x35, 0x3B, 0x40)); }
};

// Ends `loop` at the first event loop turn after `widget` (or a child of
// it) was painted.
class FrameWatch : public QObject {
public:
    explicit FrameWatch(QEventLoop& loop) : loop_(loop) {}
    void watch(QWidget* widget)
    {
        widget->installEventFilter(this);
        for (QWidget* child : widget->findChildren<QWidget*>())
            child->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            QTimer::singleShot(0, &loop_, [this] { loop_.quit(); });
        }
        return false;
    }

private:
    QEventLoop& loop_;
    bool painted_ = false;
};

QWidget* findBoard()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "CrayvoMainWnd")
            return w;
    return nullptr;
}

// Runs `start` and waits for the frame of what `target` returns then.
template <typename Start, typename Target>
double timeToFrame(Start start, Target target)
{
    QEventLoop loop;
    FrameWatch watch(loop);
    const auto t = BenchClock::now();
    start();
    QWidget* widget = target();
    if (!widget)
        return -1;
    watch.watch(widget);
    QTimer::singleShot(5000, &loop, [&loop] { loop.quit(); });
    loop.exec();
    return microseconds(BenchClock::now() - t);
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

template <typename Fn>
Fn lookUp(void* module, const char* name)
{
    return reinterpret_cast<Fn>(dlsym(module, name));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    QWindowSystemInterface::handleScreenGeometryChange(screen, QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080));
    settle();

    void* module = dlopen(QV_PROGRAM_DIR "/libCrayvo4.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        std::fprintf(stderr, "library_open_bench: %s\n", dlerror());
        return 1;
    }
    auto setOwner = lookUp<SetOwnerFn>(module, "setOwner");
    auto openCrayvo = lookUp<OpenCrayvoFn>(module, "openCrayvo");
    auto closeCrayvo = lookUp<CloseCrayvoFn>(module, "closeCrayvo");
    auto isCrayvoOpened = lookUp<IsCrayvoOpenedFn>(module, "isCrayvoOpened");
    if (!setOwner || !openCrayvo || !closeCrayvo || !isCrayvoOpened)
        return 1;
    QObject owner;
    setOwner(&owner, 0, L"/tmp", 27272);

    LatencySeries bare("bare 1920 x 1080 QWidget show to frame");
    for (int run = 0; run < kRuns; ++run) {
        BareWidget widget;
        bare.values.push_back(timeToFrame([&] { widget.show(); }, [&] { return &widget; }));
        widget.hide();
        settle();
    }

    const double first = timeToFrame([&] { openCrayvo(); }, findBoard);
    LatencySeries later("later openCrayvo to first frame");
    for (int run = 0; run < kRuns; ++run) {
        closeCrayvo();
        while (isCrayvoOpened())
            QCoreApplication::processEvents();
        settle();
        later.values.push_back(timeToFrame([&] { openCrayvo(); }, findBoard));
    }

    std::printf("whiteboard library open at 1920 x 1080\n");
    bare.print();
    std::printf("%-40s %8.1f us   (goal: under 500000 us)\n", "first openCrayvo to first frame", first);
    const double ratio = median(later.values) / median(bare.values);
    later.print();
    std::printf("  later opens / bare widget, medians: %.2f (goal: within 2)\n", ratio);
    return 0;
}
