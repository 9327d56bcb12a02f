/*
 * Prepares and places the classroom tools' full-screen windows. The LayerMode that chooseLayerMode
 * returns is what applyLayerMode turns into widget attributes. A change of mode can leave the
 * window hidden without a native window, and placeOnMonitor shows it again.
 */
#include "ui/tools/tool_window.h"

#include "platform/logger.h"

#include <QWidget>

void makeToolWindow(QWidget* window)
{
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
}

void placeOnMonitor(QWidget* window, const QRect& monitor)
{
    // Set before show(), so that the first map already has the right place and size.
    window->setGeometry(monitor);
    if (!window->isVisible())
        window->show();
    window->raise();
}

// The limit itself still counts as translucent: with 1920 allowed, 1920 passes and 1921 gets the
// snapshot.
LayerMode chooseLayerMode(bool compositing, int monitorWidth, int maxTranslucentWidth, const char* who)
{
    if (!compositing) {
        logout("%s: opaque over a snapshot: no compositing manager runs", who);
        return LayerMode::opaque;
    }
    if (monitorWidth > maxTranslucentWidth) {
        logout("%s: opaque over a snapshot: the monitor is %d pixels wide (above %d)", who, monitorWidth,
               maxTranslucentWidth);
        return LayerMode::opaque;
    }
    logout("%s: translucent", who);
    return LayerMode::translucent;
}

LayeredToolWindow::LayeredToolWindow()
{
    makeToolWindow(this);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LayeredToolWindow::applyLayerMode(LayerMode mode)
{
    const bool translucent = mode == LayerMode::translucent;
    if (testAttribute(Qt::WA_TranslucentBackground) == translucent)
        return;
    if (testAttribute(Qt::WA_WState_Created)) {
        hide();
        destroy();
    }
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    // Only the opaque kind promises to paint every pixel; a translucent one leaves pixels
    // see-through.
    setAttribute(Qt::WA_OpaquePaintEvent, !translucent);
}
