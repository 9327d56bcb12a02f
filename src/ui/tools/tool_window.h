#pragma once
// What the classroom tools' full-screen windows share: the window kind
// (frameless, on top, override-redirect, so docks and panels never cover it
// and no keyboard focus is taken), placement on the primary monitor at its
// own origin, and the choice between a translucent window and an opaque one
// over a snapshot. UI thread.
#include <QRect>
#include <QWidget>

// Sets the window flags of a tool window; call before it is first shown.
void makeToolWindow(QWidget* window);

// Puts the window over `monitor`, shows it on top without activating it.
void placeOnMonitor(QWidget* window, const QRect& monitor);

enum class LayerMode {
    translucent,  // ARGB visual, per-pixel alpha composed by the compositing manager
    opaque,       // an ordinary window showing a snapshot of the desktop
};

// Translucent only when a compositing manager runs and the monitor is at
// most `maxTranslucentWidth` pixels wide; logs the choice with its reason,
// naming the window `who`.
LayerMode chooseLayerMode(bool compositing, int monitorWidth, int maxTranslucentWidth, const char* who);

// A tool window that can be translucent or opaque.
class LayeredToolWindow : public QWidget {
protected:
    LayeredToolWindow();
    // Gives the window an alpha channel or takes it away. The visual is
    // fixed when the native window is made, so a change on a window that
    // has one hides and destroys it; the next show makes it anew.
    void applyLayerMode(LayerMode mode);
};
