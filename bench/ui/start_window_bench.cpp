// The start window's first paint (window set-up with the QR encode, then one
// paint) and a repaint, beside a bare QPainter paint of the same texts with
// the QR encode and module fills into a QImage, in the same run. Offscreen.
//   start_window_bench [iterations]
#include "../latency_series.h"
#include "platform/quendra.h"
#include "ui/qr_static.h"
#include "ui/ui_fonts.h"
#include "ui/welcome_model.h"
#include "ui/welcome_wnd.h"

#include <QApplication>
#include <QPainter>

#include <qrencode.h>

#include <cstdlib>

namespace {

// Fixed answers for the window's questions: the server is up, at one address, under one name. The
// actions do nothing, so no socket or dialog of this class's making gets into the timings.
class BenchHost : public WelcomeHost {
public:
    bool isServerRunning() override { return true; }
    // main builds the bare paint's connect text from this same call, so a change of address here
    // reaches both.
    uint32_t boundAddress() override { return quendra::string2ip("198.18.0.1"); }
    bool startMessageServer(uint32_t) override { return true; }
    std::string serverName() override { return "ROOM-PC"; }
    void disconnectAll() override {}
    void openSettings() override {}
    void shellOpen(const std::string&, const std::string&) override {}
};

// A hosted network that can't be opened and has no address, name or key. The wait returns false at
// once instead of sleeping.
class BenchHostedNetwork : public components::HostedNetwork {
public:
    bool openHostedNetwork(std::string&, std::string&) override { return false; }
    std::string hostedNetworkAddress() override { return ""; }
    std::string hostedNetworkSsid() override { return ""; }
    std::string hostedNetworkKey() override { return ""; }
    bool isHostedNetworkAddress(uint32_t) override { return false; }
    void closeHostedNetwork() override {}
    bool waitUnlessStopping(int) override { return false; }
    void stopWaits() override {}
};

// The same picture with plain calls: band, texts, QR encode and modules.
void barePaint(QImage& frame, const std::string& connect)
{
    QPainter p(&frame);
    p.fillRect(frame.rect(), Qt::white);
    p.fillRect(0, 0, frame.width(), 62, QColor("#4c81d1"));
    p.setFont(pixelFont("微软雅黑", 18));
    p.setPen(Qt::white);
    p.drawText(QRectF(54, 19, 386, 24), Qt::AlignLeft | Qt::AlignVCenter, "Quorvane");
    p.setFont(pixelFont("微软雅黑", 14));
    p.setPen(QColor("#8b929c"));
    p.drawText(QRectF(0, 365, 440, 24), Qt::AlignCenter, "客户端扫描二维码连接");
    p.setPen(Qt::black);
    p.drawText(QRectF(150, 409, 200, 24), Qt::AlignLeft | Qt::AlignVCenter, "设备名称: ROOM-PC");
    p.setPen(QColor("#8b929c"));
    p.drawText(QRectF(0, 503, 440, 24), Qt::AlignCenter, "等待连接");
    // Version 1 is a minimum: libqrencode takes a larger symbol when the text doesn't fit. The
    // result belongs to the caller, and it is null on failure.
    QRcode* code = QRcode_encodeString(connect.c_str(), 1, QR_ECLEVEL_L, QR_MODE_8, 1);
    // Without a code the frame keeps its band and texts, and the painter ends in its destructor.
    if (!code)
        return;
    const int n = code->width;
    // Whole pixels per module, the remainder split between the margins. With n = 25, g is 9 and
    // the code covers 225 of the 234 px; half of the 9 left over is 4, so it starts at (108, 111).
    const int g = 234 / n;
    const int x0 = 104 + (234 - n * g) / 2, y0 = 107 + (234 - n * g) / 2;
    // The modules lie row by row, one byte each. The lowest bit means dark and the other bits
    // carry module details, hence the mask.
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            if (code->data[r * n + c] & 1)
                p.fillRect(x0 + c * g, y0 + r * g, g, g, Qt::black);
    QRcode_free(code);
}

// Sorts the series in place, so the order of arrival is lost. For an even count it takes the upper
// of the two middle values: index 100 of 200. An empty series gives 0.
double median(LatencySeries& series)
{
    std::sort(series.values.begin(), series.values.end());
    return series.values.empty() ? 0.0 : series.values[series.values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // Both variables must be set before QApplication is constructed, which reads them. qputenv
    // replaces a value from the caller's environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    // atoi gives 0 for text that is no number, so "abc" and -5 both end up as one iteration.
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    BenchHost host;
    BenchHostedNetwork hosted;
    WelcomeConfig config;
    config.programDir = "/nonexistent";
    config.productName = "Quorvane";
    // Built once outside the timed rounds: the bare time holds the QR encode, but not the making
    // of its text.
    const std::string connect = connectText(host.boundAddress());

    LatencySeries first("start window first paint (with QR)");
    LatencySeries setUp("  of which set-up (QR encode, pictures)");
    LatencySeries repaint("start window repaint");
    LatencySeries bare("bare QPainter paint (with QR)");
    QImage frame(440, 557, QImage::Format_RGB32);
    // One round more than asked for, as round 0 is thrown away: 200 iterations make 201 rounds and
    // 200 values per series.
    for (int i = 0; i < iterations + 1; ++i) {
        auto t0 = BenchClock::now();
        // A new window every round, so that the next render is a first one. It is destroyed at the
        // end of the loop body, after t3, outside the timed spans.
        WelcomeWnd window(host, hosted, config);
        auto tSetUp = BenchClock::now();
        window.render(&frame);
        auto t1 = BenchClock::now();
        // Same window and same image again: this span has no window construction in it.
        window.render(&frame);
        auto t2 = BenchClock::now();
        barePaint(frame, connect);
        auto t3 = BenchClock::now();
        if (i == 0)
            continue;  // the fonts' first load is not a paint
        // Counted from t0, so this value includes the set-up stored next: 5000 us here with 3000
        // us of set-up leaves 2000 us for the paint.
        first.values.push_back(microseconds(t1 - t0));
        setUp.values.push_back(microseconds(tSetUp - t0));
        repaint.values.push_back(microseconds(t2 - t1));
        bare.values.push_back(microseconds(t3 - t2));
    }
    first.print();
    setUp.print();
    repaint.print();
    bare.print();
    // The medians come after the prints because median() reorders the values.
    const double b = median(bare);
    std::printf("ratio first paint / bare paint (p50): %.2f   (goal: at most 2.0; first paint under 16000 us)\n",
                median(first) / b);
    std::printf("ratio repaint / bare paint (p50):     %.2f\n", median(repaint) / b);
    return 0;
}
