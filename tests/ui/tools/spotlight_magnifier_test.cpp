#include "tools_fixture.h"
#include "ui/tools/magnifier_wnd.h"
#include "ui/tools/spotlight_wnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <memory>

namespace {

class ToolWindowTest : public ::testing::Test {
protected:
    ToolWindowLinks links()
    {
        ToolWindowLinks l;
        l.broadcaster = &broadcaster_;
        l.flags = &flags_;
        l.screen.monitorRect = [] { return screenRect(0); };
        l.screen.grab = [] { return patternPicture(screenRect(0).size()); };
        l.screen.compositing = [this] { return compositing_; };
        l.screen.nowMs = [] { return int64_t(1000); };
        return l;
    }
    std::vector<int> states(const char* shortName) const
    {
        std::vector<int> out;
        for (const auto& s : broadcaster_.of(std::string("com.vantrel.tq.msg.") + shortName))
            out.push_back(s.message["state"].asInt());
        return out;
    }
    void mouse(QWidget* w, QEvent::Type type, QPoint p)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, p, w->mapToGlobal(p), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    static QRgb raw(const QImage& image, int x, int y) { return rawPixel(image, x, y); }

    FakeBroadcaster broadcaster_;
    ToolModeFlags flags_;
    bool compositing_ = true;
};

TEST_F(ToolWindowTest, SpotlightRadiusMovesAndShapes)
{
    SpotlightWnd spot(links());
    spot.resize(true);  // hidden: nothing
    spot.nextShape();
    EXPECT_EQ(spot.radius(), 240);
    EXPECT_EQ(spot.shape(), SpotlightWnd::circle);

    spot.show(true);
    spot.show(true);  // shown already: says nothing
    EXPECT_EQ(states("MsgSpotState"), std::vector<int>{1});
    EXPECT_TRUE(flags_.spotlightShown.get());
    EXPECT_EQ(spot.cursor().shape(), Qt::BlankCursor);
    EXPECT_EQ(spot.centre(), QPoint(960, 540));

    struct Resize {
        bool larger;
        int times;
        int radius;
    };
    for (const Resize r : {Resize{true, 12, 472}, Resize{true, 3, 472}, Resize{false, 19, 100}, Resize{false, 1, 100}}) {
        for (int i = 0; i < r.times; ++i)
            spot.resize(r.larger);
        EXPECT_EQ(spot.radius(), r.radius) << r.larger << " x" << r.times;
    }
    for (int i = 0; i < 7; ++i)
        spot.resize(true);
    EXPECT_EQ(spot.radius(), 240);

    // Every second movement counts; (0, 0) is none.
    spot.moveBy(10, -1);
    spot.moveBy(0, 0);
    EXPECT_EQ(spot.centre(), QPoint(960, 540));
    spot.moveBy(10, -1);
    EXPECT_EQ(spot.centre(), QPoint(970, 539));
    spot.moveTo(1900, 50);  // absolute: at once
    EXPECT_EQ(spot.centre(), QPoint(1900, 50));
    spot.moveTo(5000, -7);
    EXPECT_EQ(spot.centre(), QPoint(1920, 0));

    spot.nextShape();
    spot.nextShape();
    EXPECT_EQ(spot.shape(), SpotlightWnd::band);
    spot.nextShape();
    EXPECT_EQ(spot.shape(), SpotlightWnd::circle);

    spot.show(false);
    spot.show(false);
    EXPECT_EQ(states("MsgSpotState"), (std::vector<int>{1, 0}));
    EXPECT_FALSE(flags_.spotlightShown.get());
    EXPECT_NE(spot.cursor().shape(), Qt::BlankCursor);
    spot.show(true);
    EXPECT_EQ(spot.radius(), 240);  // kept over the hide
}

TEST_F(ToolWindowTest, SpotlightLayerHoleVeilRingAndMagnifiedSnapshot)
{
    SpotlightWnd spot(links());
    spot.show(true);
    ASSERT_EQ(spot.layerMode(), LayerMode::translucent);
    EXPECT_EQ(qAlpha(raw(spot.layer(), 960, 540)), 20);
    EXPECT_EQ(qAlpha(raw(spot.layer(), 5, 5)), 250);
    EXPECT_EQ(raw(spot.layer(), 960 + 240, 540), 0xFFFFFF00u);  // on the ring

    // Drawn clamped: the stored centre stays.
    spot.moveTo(10, 10);
    EXPECT_EQ(spot.centre(), QPoint(10, 10));
    EXPECT_EQ(spot.holePath().boundingRect().center(), QPointF(240, 240));
    EXPECT_EQ(qAlpha(raw(spot.layer(), 240, 240)), 20);

    // Magnified: the hole's pixel at offset d shows the snapshot's at d / 2.
    spot.moveTo(960, 540);
    spot.toggleMagnify();
    const QImage pattern = patternPicture(screenRect(0).size());
    for (const QPoint d : {QPoint(0, 0), QPoint(80, 0), QPoint(0, -120), QPoint(-96, 64)}) {
        const QRgb shown = raw(spot.layer(), 960 + d.x(), 540 + d.y());
        const QRgb expected = pattern.pixel(960 + d.x() / 2, 540 + d.y() / 2);
        EXPECT_NEAR(qRed(shown), qRed(expected), 1) << d.x() << "," << d.y();
        EXPECT_NEAR(qGreen(shown), qGreen(expected), 1) << d.x() << "," << d.y();
    }
}

TEST_F(ToolWindowTest, SpotlightWithoutCompositorShowsTheSnapshotThroughTheHole)
{
    compositing_ = false;
    SpotlightWnd spot(links());
    spot.show(true);
    EXPECT_EQ(spot.layerMode(), LayerMode::opaque);
    EXPECT_FALSE(spot.testAttribute(Qt::WA_TranslucentBackground));
    const QImage pattern = patternPicture(screenRect(0).size());
    EXPECT_EQ(raw(spot.layer(), 960, 540), pattern.pixel(960, 540));
    const QRgb outside = raw(spot.layer(), 100, 100);
    EXPECT_EQ(qAlpha(outside), 255);
    EXPECT_LE(qRed(outside) + qGreen(outside) + qBlue(outside), 6);  // darkened by alpha 250
}

TEST_F(ToolWindowTest, MagnifierZoomClampAndDrag)
{
    MagniferWnd glass(links());
    glass.zoomTenths(1);
    glass.show(true);
    glass.show(true);
    EXPECT_EQ(states("MsgGlassState"), std::vector<int>{1});
    EXPECT_TRUE(flags_.magnifierShown.get());
    EXPECT_EQ(glass.cursor().shape(), Qt::BlankCursor);
    EXPECT_EQ(glass.factorTenths(), 21);  // hidden steps are the caller's to drop
    glass.zoomTenths(-1);

    // Factor 2.0: 960 x 540 of the snapshot, the centre kept 480 / 270 from its edges.
    EXPECT_EQ(glass.sourceRect(), QRect(480, 270, 960, 540));
    const QImage shown = glass.grab().toImage();
    const QImage pattern = glass.snapshot();
    // Smooth scaling blends a pixel with its neighbours: one step of the pattern at most.
    EXPECT_NEAR(qRed(shown.pixel(960, 540)), qRed(pattern.pixel(960, 540)), 1);
    EXPECT_NEAR(qGreen(shown.pixel(960, 540)), qGreen(pattern.pixel(960, 540)), 1);
    EXPECT_NEAR(qRed(shown.pixel(0, 0)), qRed(pattern.pixel(480, 270)), 1);
    EXPECT_NEAR(qGreen(shown.pixel(0, 0)), qGreen(pattern.pixel(480, 270)), 1);

    glass.zoomBy(-0.1f);  // queued
    QCoreApplication::processEvents();
    EXPECT_EQ(glass.factorTenths(), 20);
    for (int i = 0; i < 25; ++i)
        glass.zoomBy(0.1f);
    QCoreApplication::processEvents();
    EXPECT_EQ(glass.factorTenths(), 40);
    for (int i = 0; i < 20; ++i)
        glass.zoomTenths(-1);

    // Dragging 100 px right moves the centre 50 snapshot pixels left; clamped at the edge.
    mouse(&glass, QEvent::MouseButtonPress, {500, 500});
    mouse(&glass, QEvent::MouseMove, {600, 500});
    EXPECT_EQ(glass.centre(), QPoint(910, 540));
    mouse(&glass, QEvent::MouseMove, {1900, 1000});
    EXPECT_EQ(glass.centre(), QPoint(480, 290));
    mouse(&glass, QEvent::MouseButtonRelease, {1900, 1000});

    flags_.brushShown.set(true);
    glass.show(false);
    EXPECT_EQ(states("MsgGlassState"), (std::vector<int>{1, 0}));
    EXPECT_FALSE(flags_.magnifierShown.get());
    EXPECT_TRUE(flags_.brushShown.get());  // the overlay's flag is the overlay's
    EXPECT_NE(glass.cursor().shape(), Qt::BlankCursor);
}

}  // namespace
