#pragma once
// The screen the pane tests put the board on (needs Qt's GUI private headers).
#include "canvas_test_support.h"

#include <QGuiApplication>
#include <QScreen>
#include <qpa/qwindowsysteminterface.h>

#include <filesystem>

// The widget application on a primary screen of 1920 x 1080, with the
// board's temporary folder (XDG_RUNTIME_DIR) in `runtime`: the board and its
// panes as the pane tests see them.
inline void boardScreenWithRuntime(const std::filesystem::path& runtime)
{
    ensureWidgetApp();
    QWindowSystemInterface::handleScreenGeometryChange(QGuiApplication::primaryScreen(), QRect(0, 0, 1920, 1080),
                                                       QRect(0, 0, 1920, 1080));
    QCoreApplication::processEvents();
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// The board's pictures in the source tree.
inline std::filesystem::path boardImageFolder()
{
    return std::filesystem::path(QV_SOURCE_DIR) / "resources/images/whiteboard";
}
