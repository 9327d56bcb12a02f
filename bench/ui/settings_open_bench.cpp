// Opening the settings dialog: from construction and show to its first
// paint, with every page present (the hosted-network and download pages
// included), beside an empty QDialog of the same size, in the same run.
// Meant for the test X server (DISPLAY); without one it runs offscreen.
//   settings_open_bench [opens]
#include "../latency_series.h"
#include "platform/quendra.h"
#include "ui/settings/set_wnd.h"
#include "ui/settings_host.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

class BenchHost : public SettingsHost {
public:
    std::string serverName() override { return "ROOM-PC"; }
    void setServerName(const std::string&) override {}
    uint32_t boundAddress() override { return quendra::string2ip("198.18.0.1"); }
    std::vector<uint32_t> localAddresses() override
    {
        return {quendra::string2ip("198.18.0.1"), quendra::string2ip("198.18.1.1")};
    }
    std::vector<uint32_t> clientAddresses() override { return {}; }
    void disconnectAll() override {}
    void restartProgram() override {}
    void applyCursor(int) override {}
    void postToPool(std::function<void()>) override {}
    bool askYesNo(QWidget*, const std::string&, const std::string&) override { return false; }
    bool shellOpen(const std::string&, const std::string&) override { return false; }
};

// Notes the first paint of the watched window.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Shows `window` and runs the event loop until it has painted once; the
// microseconds from `start`.
double untilFirstPaint(QWidget& window, BenchClock::time_point start)
{
    PaintWatch watch;
    window.installEventFilter(&watch);
    window.show();
    QElapsedTimer limit;
    limit.start();
    while (!watch.painted && limit.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double us = microseconds(BenchClock::now() - start);
    window.removeEventFilter(&watch);
    return watch.painted ? us : -1.0;
}

void printP50P90(LatencySeries& s)
{
    std::sort(s.values.begin(), s.values.end());
    auto at = [&](double q) { return s.values.empty() ? 0.0 : s.values[size_t(q * double(s.values.size() - 1))]; };
    std::printf("%-44s p50 %9.1f us   p90 %9.1f us   (n=%zu, lost %d)\n", s.name, at(0.5), at(0.9),
                s.values.size(), s.lost);
}

double median(LatencySeries& s)
{
    std::sort(s.values.begin(), s.values.end());
    return s.values.empty() ? 0.0 : s.values[s.values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (qgetenv("DISPLAY").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const int opens = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;

    // A private configuration and a descriptor that shows every page.
    char pattern[] = "/tmp/qv-settings-bench.XXXXXX";
    const std::filesystem::path root = mkdtemp(pattern);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    std::ofstream(root / "qv.pd") << "[info]\nproduct=Quorvane\nhideQR=0\n";
    SettingsConfig config;
    config.programDir = root.string();
    config.descriptorPath = (root / "qv.pd").string();
    config.edition = "marlo";
    config.productName = "Quorvane";
    BenchHost host;

    LatencySeries settings("SetWnd show to first paint (8 pages)");
    LatencySeries built("  of which construction");
    LatencySeries empty("empty QDialog show to first paint");
    for (int i = 0; i < opens + 1; ++i) {
        double a, b;
        {
            auto t0 = BenchClock::now();
            SetWnd window(host, config);
            if (i > 0)
                built.values.push_back(microseconds(BenchClock::now() - t0));
            a = untilFirstPaint(window, t0);
        }
        {
            auto t0 = BenchClock::now();
            QDialog window;
            window.setFixedSize(684, 536);
            b = untilFirstPaint(window, t0);
        }
        if (i == 0)
            continue;  // fonts and styles load on the first open
        for (auto [series, v] : {std::pair{&settings, a}, std::pair{&empty, b}}) {
            if (v < 0)
                ++series->lost;
            else
                series->values.push_back(v);
        }
    }
    std::printf("platform: %s\n", QApplication::platformName().toUtf8().constData());
    printP50P90(settings);
    printP50P90(built);
    printP50P90(empty);
    std::printf("ratio SetWnd / empty QDialog (p50): %.2f   (goal: at most 4)\n", median(settings) / median(empty));
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
