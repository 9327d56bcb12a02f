#pragma once
// Pieces of the canvas tests: a widget application, a parent that records
// the view's messages, pictures and strokes made at test time, and image
// comparison.
#include "wb_test_support.h"

#include "whiteboard/curve_item.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/graphics_view.h"
#include "whiteboard/image_item.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <QWidget>

#include <memory>

// The application is ended after the last test, before the program's exit
// handlers run: Qt's input device list is gone by then, and devices that QTest
// and the window system made would be deleted after it.
class WidgetAppEnd : public ::testing::Environment {
public:
    void TearDown() override { delete QCoreApplication::instance(); }
};

inline void ensureWidgetApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "whiteboard_canvas_test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    new QApplication(argc, argv);
    static bool registered = (::testing::AddGlobalTestEnvironment(new WidgetAppEnd), true);
    (void)registered;
}

// First member of a fixture whose other members are widgets.
struct WidgetApp {
    WidgetApp() { ensureWidgetApp(); }
};

// The board window's stand-in: records the window messages posted to it.
class RecordingParent : public QWidget {
public:
    std::vector<int> received;

protected:
    bool event(QEvent* e) override
    {
        if (!WindowMessage::isWindowMessage(e))
            return QWidget::event(e);
        received.push_back(static_cast<WindowMessage*>(e)->message());
        return true;
    }
};

// A view whose tracks and tool the tests set as the input code would.
class TestView : public GraphicsView {
public:
    using GraphicsView::GraphicsView;
    using GraphicsView::motions_;
    using GraphicsView::tool_;
    void blinkTickForTest() { blinkTick(); }
    QImage frame() { return grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }
};

inline std::unique_ptr<ImageItem> solidPicture(GraphicsPage& page, const ScratchFolder& folder, uint32_t argb,
                                               int w, int h, RectF into)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(argb);
    const auto path = folder / ("solid" + std::to_string(argb) + "_" + std::to_string(w) + ".png");
    img.save(QString::fromStdString(path.string()));
    auto item = std::make_unique<ImageItem>(RectF(0, 0, 10, 10), &page);
    if (!item->load(path))
        return nullptr;
    item->fitInto(into);
    return item;
}

inline std::unique_ptr<CurveItem> makeStroke(GraphicsPage& page, const std::vector<PointF>& points, int32_t kind,
                                             uint32_t argb, float width)
{
    float x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
    for (const PointF& p : points) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    auto c = std::make_unique<CurveItem>(RectF(x0, y0, x1 - x0, y1 - y0), &page);
    c->setPen(kind, argb, width, nullptr);
    c->setPointsFromPage(points);
    return c;
}

// Points every `step` page units from a to b, both included.
inline std::vector<PointF> line(PointF a, PointF b, float step)
{
    const int n = std::max(1, int(length(b - a) / step));
    std::vector<PointF> pts;
    for (int i = 0; i <= n; ++i)
        pts.push_back(a + (b - a) * (float(i) / float(n)));
    return pts;
}

struct ImageDiff {
    int maxDelta = 0;   // largest channel difference
    int pixelsOver = 0; // pixels with a channel differing by more than the threshold
};

inline ImageDiff compareImages(const QImage& a, const QImage& b, int threshold)
{
    ImageDiff d;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            const int m = std::max({std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                                    std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            d.maxDelta = std::max(d.maxDelta, m);
            d.pixelsOver += m > threshold;
        }
    return d;
}
