// Draws the board's icons, textures and stamps at their fixed sizes and saves
// them as PNG files into the folder given as the only argument.
// Usage: make_board_artwork <resources/images/whiteboard>
#include "whiteboard/board_pictures.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

namespace {

using Painter = std::function<void(QPainter&, int w, int h)>;

QPainterPath star(QPointF c, double outer, double inner, int points)
{
    QPainterPath p;
    for (int i = 0; i < 2 * points; ++i) {
        const double r = i % 2 ? inner : outer;
        const double a = -M_PI / 2 + i * M_PI / points;
        const QPointF q(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        i ? p.lineTo(q) : p.moveTo(q);
    }
    p.closeSubpath();
    return p;
}

QPainterPath heart(double w, double h)
{
    QPainterPath p;
    p.moveTo(w / 2, h * 0.92);
    p.cubicTo(w * 0.05, h * 0.6, w * 0.02, h * 0.2, w * 0.28, h * 0.12);
    p.cubicTo(w * 0.42, h * 0.08, w * 0.5, h * 0.2, w / 2, h * 0.3);
    p.cubicTo(w * 0.5, h * 0.2, w * 0.58, h * 0.08, w * 0.72, h * 0.12);
    p.cubicTo(w * 0.98, h * 0.2, w * 0.95, h * 0.6, w / 2, h * 0.92);
    return p;
}

void outlined(QPainter& g, const QPainterPath& path, QColor fill, QColor line = QColor(0x40, 0x30, 0x20))
{
    g.setPen(QPen(line, 2));
    g.setBrush(fill);
    g.drawPath(path);
}

std::map<int, Painter> painters()
{
    std::map<int, Painter> m;
    m[2019] = [](QPainter& g, int w, int) {  // rotate: a circular arrow
        g.setPen(QPen(QColor(0x2B, 0x57, 0x9A), 3, Qt::SolidLine, Qt::RoundCap));
        g.drawArc(QRectF(7, 7, w - 14, w - 14), 100 * 16, 280 * 16);
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(0x2B, 0x57, 0x9A));
        g.drawPolygon(QPolygonF({{13, 2}, {13, 14}, {3, 8}}));
    };
    m[2098] = [](QPainter& g, int w, int) {  // delete: a red disc with a cross
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(0xE0, 0x3C, 0x31));
        g.drawEllipse(QRectF(1, 1, w - 2, w - 2));
        g.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        g.drawLine(QPointF(8, 8), QPointF(w - 8, w - 8));
        g.drawLine(QPointF(w - 8, 8), QPointF(8, w - 8));
    };
    const QColor tex[6][2] = {{{0xE8, 0x4A, 0x5F}, {0xFF, 0xCE, 0x54}}, {{0x3B, 0x7D, 0xD8}, {0xA0, 0xD8, 0xEF}},
                              {{0x4C, 0xAF, 0x50}, {0xC5, 0xE1, 0xA5}}, {{0x8E, 0x44, 0xAD}, {0xF3, 0x9C, 0xC0}},
                              {{0xF5, 0x7C, 0x00}, {0xFF, 0xF1, 0x76}}, {{0x37, 0x47, 0x4F}, {0xB0, 0xBE, 0xC5}}};
    for (int t = 0; t < 6; ++t) {
        m[2056 + t] = [t, front = tex[t][0], back = tex[t][1]](QPainter& g, int w, int h) {
            g.fillRect(0, 0, w, h, back);
            g.setPen(Qt::NoPen);
            g.setBrush(front);
            for (int y = 0; y < h; y += 40)
                for (int x = 0; x < w; x += 40) {
                    const QRectF cell(x, y, 40, 40);
                    switch (t) {
                    case 0: g.drawEllipse(cell.adjusted(8, 8, -8, -8)); break;
                    case 1: g.drawRect(QRectF(x, y, 40, 14)); break;
                    case 2: if ((x / 40 + y / 40) % 2) g.drawRect(cell); break;
                    case 3: g.drawPath(heart(28, 28).translated(x + 6, y + 6)); break;
                    case 4: g.drawPath(star(cell.center(), 18, 8, 5)); break;
                    default: g.drawPolygon(QPolygonF({{x + 20.0, y + 2.0}, {x + 38.0, y + 38.0}, {x + 2.0, y + 38.0}}));
                    }
                }
        };
    }
    m[2132] = [](QPainter& g, int w, int h) { outlined(g, star({w / 2.0, h / 2.0 + 3}, w * 0.47, w * 0.2, 5), QColor(0xFF, 0xD5, 0x4F)); };
    m[2127] = [](QPainter& g, int w, int h) { outlined(g, heart(w, h), QColor(0xEF, 0x53, 0x50)); };
    m[2128] = [](QPainter& g, int w, int h) {  // flower
        for (int i = 0; i < 6; ++i) {
            g.save();
            g.translate(w / 2.0, h / 2.0);
            g.rotate(i * 60);
            outlined(g, [&] { QPainterPath p; p.addEllipse(QRectF(-16, -60, 32, 56)); return p; }(), QColor(0xF4, 0x8F, 0xB1));
            g.restore();
        }
        QPainterPath c;
        c.addEllipse(QPointF(w / 2.0, h / 2.0), 18, 18);
        outlined(g, c, QColor(0xFF, 0xCA, 0x28));
    };
    m[2129] = [](QPainter& g, int w, int h) {  // balloon on a string
        QPainterPath b;
        b.addEllipse(QRectF(14, 4, w - 28, h * 0.68));
        outlined(g, b, QColor(0x42, 0xA5, 0xF5));
        g.setPen(QPen(QColor(0x40, 0x30, 0x20), 2));
        g.drawLine(QPointF(w / 2.0, h * 0.68 + 4), QPointF(w / 2.0 - 6, h - 3));
    };
    m[2130] = [](QPainter& g, int w, int h) {  // sun
        g.setPen(QPen(QColor(0xFF, 0xA0, 0x00), 4, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            g.drawLine(QPointF(w / 2.0 + 22 * std::cos(a), h / 2.0 + 22 * std::sin(a)),
                       QPointF(w / 2.0 + 33 * std::cos(a), h / 2.0 + 33 * std::sin(a)));
        }
        QPainterPath c;
        c.addEllipse(QPointF(w / 2.0, h / 2.0), 17, 17);
        outlined(g, c, QColor(0xFF, 0xEB, 0x3B), QColor(0xFF, 0xA0, 0x00));
    };
    m[2131] = [](QPainter& g, int w, int h) {  // leaf
        QPainterPath p;
        p.moveTo(6, h - 6);
        p.cubicTo(6, 20, 30, 4, w - 6, 6);
        p.cubicTo(w - 8, 40, 40, h - 8, 6, h - 6);
        outlined(g, p, QColor(0x66, 0xBB, 0x6A));
    };
    m[2133] = [](QPainter& g, int w, int h) {  // cloud
        QPainterPath p;
        p.setFillRule(Qt::WindingFill);
        p.addEllipse(QRectF(4, 26, 40, 40));
        p.addEllipse(QRectF(24, 6, 48, 48));
        p.addEllipse(QRectF(54, 24, 40, 40));
        p.addRect(QRectF(24, 40, 50, 26));
        outlined(g, p.simplified(), QColor(0xEC, 0xEF, 0xF1), QColor(0x78, 0x90, 0x9C));
        (void)w, (void)h;
    };
    m[2134] = [](QPainter& g, int w, int h) { outlined(g, star({w / 2.0, h / 2.0}, w * 0.46, w * 0.3, 8), QColor(0xAB, 0x47, 0xBC)); };
    m[2135] = [](QPainter& g, int w, int h) {  // fish
        QPainterPath p;
        p.moveTo(4, h / 2.0);
        p.cubicTo(18, 8, 48, 8, 58, h / 2.0);
        p.lineTo(w - 4, 14);
        p.lineTo(w - 4, h - 14);
        p.lineTo(58, h / 2.0);
        p.cubicTo(48, h - 8, 18, h - 8, 4, h / 2.0);
        outlined(g, p, QColor(0x26, 0xC6, 0xDA));
    };
    m[2136] = [](QPainter& g, int w, int h) {  // smiling face
        QPainterPath c;
        c.addEllipse(QRectF(3, 3, w - 6, h - 6));
        outlined(g, c, QColor(0xFF, 0xD5, 0x4F));
        g.setBrush(QColor(0x40, 0x30, 0x20));
        g.drawEllipse(QPointF(25, 28), 4, 5);
        g.drawEllipse(QPointF(47, 28), 4, 5);
        g.setBrush(Qt::NoBrush);
        g.setPen(QPen(QColor(0x40, 0x30, 0x20), 3, Qt::SolidLine, Qt::RoundCap));
        g.drawArc(QRectF(20, 26, 32, 26), 200 * 16, 140 * 16);
    };
    // Background tiles: opaque, dark slate like the board colour, with a
    // faint pattern that repeats seamlessly.
    m[2110] = [](QPainter& g, int w, int h) {  // squared paper
        g.fillRect(0, 0, w, h, QColor(0x35, 0x3B, 0x40));
        g.setRenderHint(QPainter::Antialiasing, false);
        g.setPen(QColor(0x44, 0x4B, 0x51));
        g.drawLine(0, 0, w - 1, 0);
        g.drawLine(0, 0, 0, h - 1);
    };
    m[2111] = [](QPainter& g, int w, int h) {  // dotted
        g.fillRect(0, 0, w, h, QColor(0x2F, 0x3A, 0x33));
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(0x4A, 0x57, 0x4E));
        g.drawEllipse(QPointF(w / 2.0, h / 2.0), 2.0, 2.0);
    };
    m[2114] = [](QPainter& g, int, int) {  // pointing hand, fingertip at (12, 1)
        QPainterPath p;
        p.moveTo(10, 4);
        p.cubicTo(10, 0, 15, 0, 15, 4);
        p.lineTo(15, 13);
        p.cubicTo(17, 11, 20, 12, 20, 14);
        p.cubicTo(22, 12, 25, 13, 25, 16);
        p.cubicTo(27, 15, 29, 16, 29, 19);
        p.lineTo(29, 24);
        p.cubicTo(29, 28, 26, 31, 22, 31);
        p.lineTo(15, 31);
        p.cubicTo(12, 31, 10, 29, 8, 26);
        p.lineTo(3, 19);
        p.cubicTo(2, 17, 4, 15, 6, 16);
        p.lineTo(10, 20);
        p.closeSubpath();
        outlined(g, p, Qt::white, Qt::black);
    };
    return m;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const auto drawers = painters();
    int failures = 0;
    for (const BoardPictureFile& f : boardPictureFiles()) {
        QImage image(f.width, f.height, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter g(&image);
        g.setRenderHint(QPainter::Antialiasing);
        drawers.at(f.resourceId)(g, f.width, f.height);
        g.end();
        const QString path = QString::fromLocal8Bit(argv[1]) + "/" + f.fileName;
        if (!image.save(path, "PNG", 9)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
