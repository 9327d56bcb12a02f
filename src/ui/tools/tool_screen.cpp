/*
 * Completes a partly filled ToolScreen: a member the caller set stays as it is and an empty one
 * gets the platform function, so a test can replace the clock alone and still grab the real
 * monitor.
 */
#include "ui/tools/tool_links.h"

#include "capture/common/clock.h"
#include "platform/compositing.h"
#include "platform/screen_grab.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

QRect systemMonitorRect()
{
    const QRect x = primaryMonitorRect();
    if (!x.isEmpty())
        return x;
    // Without any screen the result is a null rectangle.
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

}  // namespace

ToolScreen ToolScreen::withDefaults() const
{
    ToolScreen s = *this;
    if (!s.monitorRect)
        s.monitorRect = systemMonitorRect;
    if (!s.grab)
        s.grab = grabPrimaryMonitor;
    if (!s.compositing)
        s.compositing = compositingManagerRunning;
    if (!s.nowMs)
        s.nowMs = gettime;
    return s;
}
