#pragma once
// Shared pieces of the tool window tests on Qt's offscreen platform with two
// screens (1920 x 1080 at (0, 0), 2560 x 1440 at (1920, 0)): a recording
// broadcaster, a controller view the test sets, a clock the test moves, and
// a coordinate-coded desktop picture.
#include "ui/tools/tool_links.h"
#include "ui/tools/tool_mode_flags.h"

#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QScreen>

#include <chrono>
#include <string>
#include <vector>

class FakeBroadcaster final : public Broadcaster {
public:
    struct Sent {
        std::string className;
        Json::Value message;
        std::chrono::steady_clock::time_point at;
    };
    void broadcast(const std::string& className, const Json::Value& message) override
    {
        sent.push_back({className, message, std::chrono::steady_clock::now()});
    }
    std::vector<Sent> of(const std::string& className) const
    {
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.className == className)
                out.push_back(s);
        return out;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const Sent& s : sent)
            out.push_back(s.className);
        return out;
    }
    std::vector<Sent> sent;
};

class FakeController final : public ControllerView {
public:
    std::string controllingTag() override { return tag; }
    int controllingHeight() override { return height; }
    std::string tag;
    int height = 0;
};

// The offscreen screens: 0 is 1920 x 1080, 1 is 2560 x 1440.
inline QRect screenRect(int index) { return QGuiApplication::screens().at(index)->geometry(); }

// A desktop picture whose colour says where it was taken: red = x / 8,
// green = y / 8, blue 0x40.
inline QImage patternPicture(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb((x / 8) & 0xFF, (y / 8) & 0xFF, 0x40);
    }
    return picture;
}

// The raw (premultiplied) value of a frame pixel.
inline QRgb rawPixel(const QImage& image, int x, int y)
{
    return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
}
