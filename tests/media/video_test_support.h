#pragma once
// Pictures and probes for the video surface tests.
#include <QApplication>
#include <QColor>
#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <vector>

// One application per test process, on the platform asked for (null: the
// environment's).
inline void ensureApplication(const char* platform)
{
    static int argc = 1;
    static char name[] = "media_video_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance())
        return;
    if (platform)
        qputenv("QT_QPA_PLATFORM", platform);
    new QApplication(argc, argv); // lives as long as the process
}

// A BGRA picture in four quadrants: top-left red, top-right blue,
// bottom-left green, bottom-right white.
inline std::vector<uint8_t> quadrantPicture(int width, int height)
{
    std::vector<uint8_t> p(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool right = x >= width / 2, bottom = y >= height / 2;
            QColor c = !bottom ? (right ? Qt::blue : Qt::red) : (right ? Qt::white : Qt::green);
            uint8_t* px = &p[(size_t(y) * width + x) * 4];
            px[0] = uint8_t(c.blue());
            px[1] = uint8_t(c.green());
            px[2] = uint8_t(c.red());
            px[3] = 255;
        }
    return p;
}

// The named colour nearest to a probed pixel.
inline const char* colourName(QRgb rgb)
{
    struct Named { const char* name; int r, g, b; };
    static const Named names[] = {{"black", 0, 0, 0},   {"red", 255, 0, 0},   {"blue", 0, 0, 255},
                                  {"green", 0, 255, 0}, {"white", 255, 255, 255}};
    const Named* best = &names[0];
    int bestDistance = 1 << 30;
    for (const Named& n : names) {
        int dr = qRed(rgb) - n.r, dg = qGreen(rgb) - n.g, db = qBlue(rgb) - n.b;
        int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = &n;
        }
    }
    return bestDistance < 60 * 60 ? best->name : "other";
}
