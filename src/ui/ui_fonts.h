#pragma once
// Fonts of the main program's own windows. The texts name "Arial" and
// "微软雅黑" (Microsoft YaHei); the installed metric-compatible Liberation
// Sans and the CJK WenQuanYi Micro Hei stand in for them. UI thread.
#include <QFont>
#include <QString>

// Registers the substitutes once per process; later calls do nothing.
void ensureUiFontSubstitutes();

// A regular font of `family` whose size is given in pixels.
QFont pixelFont(const QString& family, int pixels);

// Points to pixels at `dpi` (points x dpi / 72, rounded), at least 1.
int pointsToPixels(int points, double dpi);
