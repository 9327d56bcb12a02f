// The wait window on its own: its text and dots, the keys and close requests
// it ignores, and a close posted before its loop runs.
#include "canvas_test_support.h"

#include "whiteboard/board_messages.h"
#include "whiteboard/wait_wnd.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace {

TEST(WaitWndTest, DotsRunOneTwoThreeNoneAfterTheGivenText)
{
    ensureWidgetApp();
    WaitWnd wait("Loading", nullptr);
    EXPECT_EQ(wait.shownText(), "Loading");
    // qWaitFor runs the event loop while it polls, which lets the window's dots advance. The texts
    // must turn up in this order; the 20 s are a limit for slow machines, not a pause.
    for (const char* next : {"Loading.", "Loading..", "Loading...", "Loading", "Loading."})
        EXPECT_TRUE(QTest::qWaitFor([&] { return wait.shownText() == next; }, 20000)) << next;
}

TEST(WaitWndTest, KeysAndCloseRequestsAreIgnoredUntilItsCloseMessage)
{
    ensureWidgetApp();
    WaitWnd wait("Exporting", nullptr);
    bool shownAfterKeys = false;
    // The zero timer fires inside run()'s event loop, so the keys and requests arrive while the
    // window is waiting.
    QTimer::singleShot(0, &wait, [&] {
        for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(&wait, &press);
        }
        wait.close();
        wait.reject();
        // Lets anything those requests queued take effect before the visibility is read.
        QCoreApplication::processEvents();
        shownAfterKeys = wait.isVisible();
        postWindowMessage(&wait, UM_CLOSE);
    });
    EXPECT_EQ(wait.run(), WaitWnd::kResultClosed);
    EXPECT_TRUE(shownAfterKeys);
    EXPECT_FALSE(wait.isVisible());
}

TEST(WaitWndTest, CloseMessagePostedBeforeTheLoopIsKept)
{
    ensureWidgetApp();
    WaitWnd wait("Loading", nullptr);
    // Queued before any loop runs; if the window lost it, run() would not return.
    postWindowMessage(&wait, UM_CLOSE);
    EXPECT_EQ(wait.run(), WaitWnd::kResultClosed);
}

}  // namespace
