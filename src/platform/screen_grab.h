#pragma once
// A picture of the primary monitor (XRandR primary, else the whole root
// window) from the X server named by DISPLAY, in physical pixels, format
// RGB32. Opens its own X connection per call, so any thread may call it.
// A null image when there is no X server.
#include <QImage>
#include <QRect>

QImage grabPrimaryMonitor();
// The primary monitor's rectangle on the root window; empty without X.
QRect primaryMonitorRect();
