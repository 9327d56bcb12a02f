#pragma once
// Shared pieces of the whiteboard tests: a Qt application for posted
// messages and text-free drawing, a simple item, a message recorder, pixel
// probes and a private scratch folder.
#include "whiteboard/board_context.h"
#include "whiteboard/graphics_item.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include "platform/window_message.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

inline void ensureApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "whiteboard_test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication app(argc, argv);
}

// Records the window messages posted to it.
class MessageRecorder : public QObject {
public:
    struct Message {
        int message;
        intptr_t wParam;
    };
    std::vector<Message> received;

    // Delivers what was posted so far.
    void flush() { QCoreApplication::sendPostedEvents(this); }

protected:
    bool event(QEvent* e) override
    {
        if (!WindowMessage::isWindowMessage(e))
            return QObject::event(e);
        auto* m = static_cast<WindowMessage*>(e);
        received.push_back({m->message(), m->wParam()});
        return true;
    }
};

// An item that fills its local rectangle; counts its destructions.
class BoxItem : public GraphicsItem {
public:
    static inline int destroyed = 0;
    BoxItem(RectF rect, GraphicsPage* page, uint32_t colour = 0xFF00A000) : GraphicsItem(rect, page), colour_(colour) {}
    ~BoxItem() override { ++destroyed; }
    void drawContent(QPainter& p) override
    {
        const RectF l = localRect();
        p.fillRect(QRectF(l.x, l.y, l.width, l.height), QColor::fromRgba(colour_));
    }

private:
    uint32_t colour_;
};

inline BoardContext makeContext(int w = 800, int h = 600)
{
    BoardContext ctx;
    ctx.boardWidth = w;
    ctx.boardHeight = h;
    ctx.deleteIcon = QImage(24, 24, QImage::Format_ARGB32_Premultiplied);
    ctx.deleteIcon.fill(0xFFFF0000);
    ctx.rotateIcon = QImage(32, 32, QImage::Format_ARGB32_Premultiplied);
    ctx.rotateIcon.fill(0xFF0000FF);
    return ctx;
}

// True when every channel of the pixel (not premultiplied) is within
// `tolerance` of `argb`.
inline bool pixelNear(const QImage& img, int x, int y, uint32_t argb, int tolerance = 8)
{
    const QRgb raw = img.pixel(x, y);
    const QRgb p = img.format() == QImage::Format_ARGB32_Premultiplied ? qUnpremultiply(raw) : raw;
    auto near = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    return near(qAlpha(p), int(argb >> 24)) && near(qRed(p), int(argb >> 16 & 0xFF)) &&
           near(qGreen(p), int(argb >> 8 & 0xFF)) && near(qBlue(p), int(argb & 0xFF));
}

// A fresh folder for one test, removed with the object.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "wb-test-XXXXXX").string();
        path_ = mkdtemp(templ.data()) ? std::filesystem::path(templ) : std::filesystem::path();
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};
