#pragma once
// Shared pieces of the window tests: one application per process on Qt's
// offscreen platform, temporary folders and picture files, colour probes.
#include <QApplication>
#include <QColor>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <string>

inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "ui_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    new QApplication(argc, argv);  // lives as long as the process
}

// A fresh folder under /tmp, removed by the caller when it likes.
inline std::filesystem::path makeTempFolder()
{
    char pattern[] = "/tmp/qv-ui.XXXXXX";
    return std::filesystem::path(mkdtemp(pattern));
}

// Writes a picture of one colour as PNG and returns its path.
inline std::string writeSolidPng(const std::filesystem::path& folder, const char* name, int width, int height,
                                 QColor colour)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(colour);
    const std::string path = (folder / name).string();
    picture.save(QString::fromStdString(path), "PNG");
    return path;
}

// "#rrggbb" of a pixel, for readable failures.
inline std::string colourName(QRgb pixel)
{
    return QColor(pixel).name().toStdString();
}
