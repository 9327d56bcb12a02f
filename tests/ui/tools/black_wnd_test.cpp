/*
 * Drives the black screen control through repeated hides and shows against a fake broadcaster and
 * a made-up monitor rectangle. The state messages it sends are compared with the BlackWnd widgets
 * that really exist in the application. A repeated show is announced again but adds no window,
 * while a hide with nothing shown is silent.
 */
#include "tools_fixture.h"
#include "ui/tools/black_wnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

namespace {

int blackWindows()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += dynamic_cast<BlackWnd*>(w) != nullptr;
    return n;
}

// Lists the states announced so far, oldest first, 1 for shown and 0 for hidden.
std::vector<int> states(const FakeBroadcaster& b)
{
    std::vector<int> out;
    for (const auto& s : b.of("com.vantrel.tq.msg.MsgScreenState"))
        out.push_back(s.message["state"].asInt());
    return out;
}

// Runs pending deleteLater() calls, which otherwise wait for an event loop; a window awaiting
// deletion would still be counted.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

TEST(BlackScreen, ShowsOnceHidesOnlyWhatIsThere)
{
    FakeBroadcaster broadcaster;
    ToolScreen screen;
    screen.monitorRect = [] { return screenRect(1); };  // a monitor away from (0, 0)
    BlackScreenControl control(broadcaster, screen);

    control.hideBlackScreen();  // none there: nothing said
    EXPECT_TRUE(broadcaster.sent.empty());

    control.showBlackScreen();
    control.showBlackScreen();
    EXPECT_EQ(states(broadcaster), (std::vector<int>{1, 1}));
    EXPECT_EQ(blackWindows(), 1);
    ASSERT_NE(control.window(), nullptr);
    EXPECT_TRUE(control.window()->isVisible());
    EXPECT_EQ(control.window()->geometry(), screenRect(1));
    EXPECT_TRUE(control.window()->windowFlags() & Qt::X11BypassWindowManagerHint);
    const QImage picture = control.window()->grab().toImage();
    EXPECT_EQ(picture.size(), screenRect(1).size());
    EXPECT_EQ(picture.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(picture.pixel(picture.width() - 1, picture.height() - 1), qRgb(0, 0, 0));

    control.hideBlackScreen();
    control.hideBlackScreen();
    flushDeletes();
    EXPECT_EQ(states(broadcaster), (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(blackWindows(), 0);
    EXPECT_EQ(control.window(), nullptr);
}

}  // namespace
