// The tray menu on the test X server: popped directly (no tray host runs
// there), translated, and saved as a screenshot for a person to look at.
#include "platform/screen_grab.h"
#include "hub/app/tray_icon.h"
#include "platform/ylvero.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QSystemTrayIcon>

#include <cstdlib>

namespace {

// Builds a TrayIcon in a real QApplication, pops its menu at a fixed point and reads back its
// visibility, title and item texts in order. It then saves the part of the screen around the menu
// and triggers the last item, which must reach the callback as kMenuQuit.
TEST(TrayMenu, PopsUpWithItsItemsOnTheTestDisplay)
{
    const char* display = std::getenv("QV_TEST_DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "needs the test X server";
    // Set before the QApplication exists, because Qt picks its platform plugin and connects to the
    // display in that constructor.
    setenv("DISPLAY", display, 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "tray_menu_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    QObject target;
    int chosen = 0;
    TrayIcon tray(&target, [&](int id) { chosen = id; });
    tray.add("Quorvane3");
    EXPECT_FALSE(tray.isShown() && !QSystemTrayIcon::isSystemTrayAvailable());

    tray.popupMenu(QPoint(200, 150));
    QElapsedTimer clock;
    clock.start();
    // The popup is mapped and painted only while events are processed, so the loop runs for 1.5 s
    // before the menu is checked and photographed.
    while (clock.elapsed() < 1500)
        app.processEvents(QEventLoop::AllEvents, 50);
    QMenu* menu = tray.menu();
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->title(), "QUORVANE");
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(texts, (QStringList{QString::fromUtf8("关于(&A)"), QString::fromUtf8("设置"),
                                   QString::fromUtf8("断开连接"), "-", QString::fromUtf8("退出(&X)")}));

    QImage shot = grabPrimaryMonitor();
    ASSERT_FALSE(shot.isNull());
    // A 20 pixel margin, clipped to the screen: a menu placed at (200, 150) is cut out from (180,
    // 130).
    QRect area = menu->geometry().adjusted(-20, -20, 20, 20).intersected(shot.rect());
    EXPECT_TRUE(shot.copy(area).save(QString(TRAY_SCREENSHOT)));

    menu->actions().back()->trigger();
    EXPECT_EQ(chosen, kMenuQuit);
    menu->hide();
}

}  // namespace
