// Draws the board's icons, textures, stamps and pane pictures at their fixed sizes and saves
// them as PNG files into the folder given as the only argument.
// Usage: make_board_artwork <resources/images/whiteboard>
#include "whiteboard/artwork/menu_pane_artwork.h"
#include "whiteboard/board_pictures.h"
#include "whiteboard/panes/pane_pictures.h"
#include "whiteboard/shape_item.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

namespace {

using Painter = std::function<void(QPainter&, int w, int h)>;

// Builds a closed star path by walking 2 * points vertices around c, even ones on the outer radius
// and odd ones on the inner. Five points give ten vertices, 36 degrees apart.
QPainterPath star(QPointF c, double outer, double inner, int points)
{
    QPainterPath p;
    for (int i = 0; i < 2 * points; ++i) {
        const double r = i % 2 ? inner : outer;
        // Angle -M_PI / 2 is straight up because y grows downwards, so vertex 0 is the top tip.
        // With five points, vertex 1 follows at -54 degrees on the inner radius.
        const double a = -M_PI / 2 + i * M_PI / points;
        const QPointF q(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        // Index 0 has to open the subpath with moveTo; a lineTo there would add a stray edge from
        // the origin.
        i ? p.lineTo(q) : p.moveTo(q);
    }
    p.closeSubpath();
    return p;
}

// Fits a heart into the box from (0, 0) to (w, h), with the bottom tip at 0.92 h and the notch at
// 0.3 h. A caller that wants it elsewhere translates the returned path, as the heart texture does.
QPainterPath heart(double w, double h)
{
    QPainterPath p;
    p.moveTo(w / 2, h * 0.92);
    p.cubicTo(w * 0.05, h * 0.6, w * 0.02, h * 0.2, w * 0.28, h * 0.12);
    p.cubicTo(w * 0.42, h * 0.08, w * 0.5, h * 0.2, w / 2, h * 0.3);
    // The right half mirrors the left about w / 2: a control point at 0.42 w returns at 0.58 w,
    // and 0.28 w at 0.72 w. Change both halves together or the heart becomes lopsided.
    p.cubicTo(w * 0.5, h * 0.2, w * 0.58, h * 0.08, w * 0.72, h * 0.12);
    p.cubicTo(w * 0.98, h * 0.2, w * 0.95, h * 0.6, w / 2, h * 0.92);
    return p;
}

// Leaves its pen and brush set on the painter. Code that draws afterwards either sets its own or,
// like the smiling face's eyes, goes on with this outline pen.
void outlined(QPainter& g, const QPainterPath& path, QColor fill, QColor line = QColor(0x40, 0x30, 0x20))
{
    g.setPen(QPen(line, 2));
    g.setBrush(fill);
    g.drawPath(path);
}

// Maps each resource id to the function that draws it. main() looks ids up with at(), so every
// entry of boardPictureFiles() needs an entry here, or the program stops with std::out_of_range.
// Each function receives an antialiased painter on a transparent image.
std::map<int, Painter> painters()
{
    std::map<int, Painter> m;
    m[2019] = [](QPainter& g, int w, int) {  // rotate: a circular arrow
        g.setPen(QPen(QColor(0x2B, 0x57, 0x9A), 3, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The arc runs from 100 to 380 degrees, which leaves a gap between 20 and 100 for the
        // arrowhead to sit beside.
        g.drawArc(QRectF(7, 7, w - 14, w - 14), 100 * 16, 280 * 16);
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(0x2B, 0x57, 0x9A));
        g.drawPolygon(QPolygonF({{13, 2}, {13, 14}, {3, 8}}));
    };
    m[2098] = [](QPainter& g, int w, int) {  // delete: a red disc with a cross
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(0xE0, 0x3C, 0x31));
        // Only the width is used, for the disc and the cross alike, so the picture has to be
        // square.
        g.drawEllipse(QRectF(1, 1, w - 2, w - 2));
        g.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        g.drawLine(QPointF(8, 8), QPointF(w - 8, w - 8));
        g.drawLine(QPointF(w - 8, 8), QPointF(8, w - 8));
    };
    // Each row holds one texture's front colour, then its back colour; the row index is also the
    // pattern number in the switch below.
    const QColor tex[6][2] = {{{0xE8, 0x4A, 0x5F}, {0xFF, 0xCE, 0x54}}, {{0x3B, 0x7D, 0xD8}, {0xA0, 0xD8, 0xEF}},
                              {{0x4C, 0xAF, 0x50}, {0xC5, 0xE1, 0xA5}}, {{0x8E, 0x44, 0xAD}, {0xF3, 0x9C, 0xC0}},
                              {{0xF5, 0x7C, 0x00}, {0xFF, 0xF1, 0x76}}, {{0x37, 0x47, 0x4F}, {0xB0, 0xBE, 0xC5}}};
    for (int t = 0; t < 6; ++t) {
        // Ids 2056 to 2061 follow the rows of tex. The captures are copies because the functions
        // are called after this function has returned, when t and tex no longer exist.
        m[2056 + t] = [t, front = tex[t][0], back = tex[t][1]](QPainter& g, int w, int h) {
            g.fillRect(0, 0, w, h, back);
            g.setPen(Qt::NoPen);
            g.setBrush(front);
            // The pattern is laid in 40-pixel cells from the top left, and cells that cross the
            // right or bottom edge are cut off. Repeating the picture without a seam therefore
            // needs sides that are multiples of 40, or of 80 for the chequered pattern.
            for (int y = 0; y < h; y += 40)
                for (int x = 0; x < w; x += 40) {
                    const QRectF cell(x, y, 40, 40);
                    switch (t) {
                    case 0: g.drawEllipse(cell.adjusted(8, 8, -8, -8)); break;
                    // The bars of neighbouring cells touch, so they join into stripes 14 pixels
                    // high with 26 pixels of back colour between them.
                    case 1: g.drawRect(QRectF(x, y, 40, 14)); break;
                    // Column plus row decides the colour: cell (0, 0) sums to 0 and keeps the back
                    // colour, cell (1, 0) sums to 1 and is filled.
                    case 2: if ((x / 40 + y / 40) % 2) g.drawRect(cell); break;
                    // A 28-pixel box moved by 6 leaves 6 pixels on each side of the 40-pixel cell.
                    case 3: g.drawPath(heart(28, 28).translated(x + 6, y + 6)); break;
                    case 4: g.drawPath(star(cell.center(), 18, 8, 5)); break;
                    default: g.drawPolygon(QPolygonF({{x + 20.0, y + 2.0}, {x + 38.0, y + 38.0}, {x + 2.0, y + 38.0}}));
                    }
                }
        };
    }
    // The centre is lowered by 3 because a five-pointed star reaches its full radius upwards but
    // only about 0.81 of it downwards. At w = 72 that is 33.8 above and 27.4 below, so a shift of
    // about 3 evens out the margins.
    m[2132] = [](QPainter& g, int w, int h) { outlined(g, star({w / 2.0, h / 2.0 + 3}, w * 0.47, w * 0.2, 5), QColor(0xFF, 0xD5, 0x4F)); };
    m[2127] = [](QPainter& g, int w, int h) { outlined(g, heart(w, h), QColor(0xEF, 0x53, 0x50)); };
    m[2128] = [](QPainter& g, int w, int h) {  // flower
        for (int i = 0; i < 6; ++i) {
            // Saving and restoring around each petal makes every rotation start from the plain
            // coordinates. Without it the translations and angles would add up from petal to
            // petal.
            g.save();
            g.translate(w / 2.0, h / 2.0);
            g.rotate(i * 60);
            // The petal lies above the shifted origin, from y = -60 to -4, so turning about the
            // origin swings it around the flower's centre.
            outlined(g, [&] { QPainterPath p; p.addEllipse(QRectF(-16, -60, 32, 56)); return p; }(), QColor(0xF4, 0x8F, 0xB1));
            g.restore();
        }
        QPainterPath c;
        // Drawn after the petals, so that the disc of radius 18 hides their inner ends, which
        // start 4 pixels from the centre.
        c.addEllipse(QPointF(w / 2.0, h / 2.0), 18, 18);
        outlined(g, c, QColor(0xFF, 0xCA, 0x28));
    };
    m[2129] = [](QPainter& g, int w, int h) {  // balloon on a string
        QPainterPath b;
        b.addEllipse(QRectF(14, 4, w - 28, h * 0.68));
        outlined(g, b, QColor(0x42, 0xA5, 0xF5));
        g.setPen(QPen(QColor(0x40, 0x30, 0x20), 2));
        // The string starts at the balloon's lowest point, its top of 4 plus the height 0.68 h,
        // and drifts 6 pixels left on the way down.
        g.drawLine(QPointF(w / 2.0, h * 0.68 + 4), QPointF(w / 2.0 - 6, h - 3));
    };
    m[2130] = [](QPainter& g, int w, int h) {  // sun
        g.setPen(QPen(QColor(0xFF, 0xA0, 0x00), 4, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            // Rays run from radius 22 to 33. The disc with its outline ends at 18 and the rays'
            // round caps reach in to 20, which keeps a 2-pixel gap.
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
        // The parts overlap, and the default odd-even rule would turn doubly covered areas into
        // holes. The winding rule keeps them filled.
        p.setFillRule(Qt::WindingFill);
        p.addEllipse(QRectF(4, 26, 40, 40));
        p.addEllipse(QRectF(24, 6, 48, 48));
        p.addEllipse(QRectF(54, 24, 40, 40));
        p.addRect(QRectF(24, 40, 50, 26));
        // simplified() merges the circles and the base into one outline; without it the border of
        // each part would be drawn across the inside of the cloud. The coordinates are fixed, so
        // the drawing does not follow w and h.
        outlined(g, p.simplified(), QColor(0xEC, 0xEF, 0xF1), QColor(0x78, 0x90, 0x9C));
        (void)w, (void)h;
    };
    m[2134] = [](QPainter& g, int w, int h) { outlined(g, star({w / 2.0, h / 2.0}, w * 0.46, w * 0.3, 8), QColor(0xAB, 0x47, 0xBC)); };
    m[2135] = [](QPainter& g, int w, int h) {  // fish
        QPainterPath p;
        p.moveTo(4, h / 2.0);
        // The upper body curve runs from the nose to (58, h / 2), the lines go round the tail and
        // return to that point, and the last curve closes the body underneath.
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
        // The pen left by outlined() is still active and 2 wide, so each eye comes out one pixel
        // larger all round than its radii of 4 and 5.
        g.drawEllipse(QPointF(25, 28), 4, 5);
        g.drawEllipse(QPointF(47, 28), 4, 5);
        g.setBrush(Qt::NoBrush);
        g.setPen(QPen(QColor(0x40, 0x30, 0x20), 3, Qt::SolidLine, Qt::RoundCap));
        // From 200 degrees, 140 degrees counter-clockwise pass through 270, the bottom of the
        // ellipse, and end at 340; that makes the mouth curve upwards at its ends.
        g.drawArc(QRectF(20, 26, 32, 26), 200 * 16, 140 * 16);
    };
    // Background tiles: opaque, dark slate like the board colour, with a
    // faint pattern that repeats seamlessly.
    m[2110] = [](QPainter& g, int w, int h) {  // squared paper
        g.fillRect(0, 0, w, h, QColor(0x35, 0x3B, 0x40));
        // With antialiasing on, these thin lines would be smeared over two pixel rows or columns;
        // off, they fill exactly row 0 and column 0.
        g.setRenderHint(QPainter::Antialiasing, false);
        g.setPen(QColor(0x44, 0x4B, 0x51));
        // Only the top and left edges are drawn. The next tile supplies the right and bottom
        // lines, so the grid does not get double lines where tiles meet.
        g.drawLine(0, 0, w - 1, 0);
        g.drawLine(0, 0, 0, h - 1);
    };
    m[2111] = [](QPainter& g, int w, int h) {  // dotted
        g.fillRect(0, 0, w, h, QColor(0x2F, 0x3A, 0x33));
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(0x4A, 0x57, 0x4E));
        // One dot in the middle of the tile, so the tile's size sets the spacing and no dot is cut
        // at an edge.
        g.drawEllipse(QPointF(w / 2.0, h / 2.0), 2.0, 2.0);
    };
    m[2114] = [](QPainter& g, int, int) {  // pointing hand, fingertip at (12, 1)
        QPainterPath p;
        p.moveTo(10, 4);
        // The curve's highest point is at its middle: y = (4 + 3 * 0 + 3 * 0 + 4) / 8 = 1, at x =
        // 12.5. Moving these points moves the fingertip away from the cursor's hotspot.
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


// A toolbar button's glyph: light strokes on a transparent 46 x 46 square;
// the pressed pictures draw the same glyph in the toolbar's blue on a dark
// rounded plate.
void toolbarGlyph(QPainter& g, int command, bool pressed)
{
    // The plate goes down first, so that the glyph lies on top of it.
    if (pressed) {
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(0x2A, 0x33, 0x3D));
        g.drawRoundedRect(QRectF(1, 1, 44, 44), 8, 8);
    }
    const QColor ink = pressed ? QColor(0x10, 0x86, 0xFF) : QColor(0xE8, 0xE8, 0xE8);
    g.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Closed shapes such as the arrow and the bin stay hollow, because only their strokes are
    // painted.
    g.setBrush(Qt::NoBrush);
    QPainterPath p;
    // Each case only adds subpaths to p, and the single drawPath at the end strokes them. A
    // command without a case leaves p empty, so the picture shows nothing but the plate, if there
    // is one.
    switch (command) {
    case 0:  // menu: three bars
        for (int y : {14, 23, 32}) {
            p.moveTo(11, y);
            p.lineTo(35, y);
        }
        break;
    case 1:  // select: an arrow
        p.moveTo(15, 10);
        p.lineTo(15, 34);
        p.lineTo(21, 28);
        p.lineTo(26, 37);
        p.lineTo(30, 35);
        p.lineTo(25, 26);
        p.lineTo(33, 26);
        p.closeSubpath();
        break;
    case 2:  // pan: a cross of arrows
        p.moveTo(23, 9); p.lineTo(23, 37);
        p.moveTo(9, 23); p.lineTo(37, 23);
        p.moveTo(19, 13); p.lineTo(23, 9); p.lineTo(27, 13);
        p.moveTo(19, 33); p.lineTo(23, 37); p.lineTo(27, 33);
        p.moveTo(13, 19); p.lineTo(9, 23); p.lineTo(13, 27);
        p.moveTo(33, 19); p.lineTo(37, 23); p.lineTo(33, 27);
        break;
    case 3:  // pen
        p.moveTo(12, 34); p.lineTo(14, 27); p.lineTo(30, 11); p.lineTo(35, 16); p.lineTo(19, 32); p.closeSubpath();
        break;
    case 4:  // shape: square and circle
        p.addRect(QRectF(10, 18, 16, 16));
        p.addEllipse(QRectF(21, 10, 15, 15));
        break;
    case 5:  // capture: a frame with corners
        // Each moveTo begins a separate corner, which leaves the middle of all four sides open.
        p.moveTo(10, 18); p.lineTo(10, 10); p.lineTo(18, 10);
        p.moveTo(28, 10); p.lineTo(36, 10); p.lineTo(36, 18);
        p.moveTo(36, 28); p.lineTo(36, 36); p.lineTo(28, 36);
        p.moveTo(18, 36); p.lineTo(10, 36); p.lineTo(10, 28);
        break;
    case 6:  // eraser
        p.moveTo(12, 28); p.lineTo(26, 14); p.lineTo(35, 23); p.lineTo(24, 34); p.lineTo(16, 34); p.closeSubpath();
        p.moveTo(19, 21); p.lineTo(28, 30);
        break;
    case 7:  // clear: a bin
        p.moveTo(12, 14); p.lineTo(34, 14);
        p.moveTo(19, 14); p.lineTo(20, 10); p.lineTo(26, 10); p.lineTo(27, 14);
        p.moveTo(15, 14); p.lineTo(17, 36); p.lineTo(29, 36); p.lineTo(31, 14);
        break;
    case 8:  // undo: a hook to the left
        p.moveTo(16, 12); p.lineTo(10, 18); p.lineTo(16, 24);
        p.moveTo(10, 18); p.cubicTo(30, 16, 38, 26, 28, 34);
        break;
    case 9:  // redo: a hook to the right
        // The undo glyph mirrored about x = 23, the middle of the 46-pixel square: each x becomes
        // 46 - x, so 16 turns into 30 and 38 into 8. Keep the two in step.
        p.moveTo(30, 12); p.lineTo(36, 18); p.lineTo(30, 24);
        p.moveTo(36, 18); p.cubicTo(16, 16, 8, 26, 18, 34);
        break;
    case 10:  // new page: a sheet with a plus
        p.addRect(QRectF(12, 9, 22, 28));
        p.moveTo(23, 17); p.lineTo(23, 29);
        p.moveTo(17, 23); p.lineTo(29, 23);
        break;
    case 11:  // previous page
        // Mirrored about x = 23 by the next page arrow, so a change to one belongs in the other.
        p.moveTo(27, 12); p.lineTo(16, 23); p.lineTo(27, 34);
        break;
    case 12:  // page strip: a frame for the page number
        p.addRoundedRect(QRectF(8, 8, 30, 30), 5, 5);
        break;
    case 13:  // next page
        p.moveTo(19, 12); p.lineTo(30, 23); p.lineTo(19, 34);
        break;
    }
    g.drawPath(p);
}

// The slider knob: a white disc with a blue ring.
void knob(QPainter& g, int w, int h)
{
    g.setPen(QPen(QColor(0x10, 0x86, 0xFF), 3));
    g.setBrush(Qt::white);
    // Half of the 3-pixel ring falls outside the ellipse, so the 3-pixel inset leaves 1.5
    // transparent pixels at the edge for smoothing.
    g.drawEllipse(QRectF(3, 3, w - 6, h - 6));
}

// The pen pane's background: a light panel with a darker band under the pens.
void penPaneBackground(QPainter& g, int w, int h)
{
    g.setPen(QPen(QColor(0xB8, 0xC2, 0xCC), 2));
    g.setBrush(QColor(0xF4, 0xF6, 0xF8));
    g.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 10, 10);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0xE2, 0xE7, 0xEC));
    // The band begins at y = 80 and ends 12 pixels above the bottom, since 80 + (h - 92) = h - 12.
    // Its width is a fixed 330 and does not follow w.
    g.drawRoundedRect(QRectF(8, 80, 330, h - 92), 8, 8);
}

// The preview disc's tile: a grey checkerboard that shows transparency.
void discTile(QPainter& g, int w, int h)
{
    g.fillRect(QRect(0, 0, w, h), QColor(0xFF, 0xFF, 0xFF));
    g.fillRect(QRect(0, 0, w / 2, h / 2), QColor(0xCC, 0xCC, 0xCC));
    // Subtracting the halves lets odd sizes fill up too: with w = 15 the left part is 7 wide and
    // the right part 8.
    g.fillRect(QRect(w / 2, h / 2, w - w / 2, h - h / 2), QColor(0xCC, 0xCC, 0xCC));
}

// The shelf the pens stand in: a wooden ledge.
void penShelf(QPainter& g, int w, int h)
{
    // The gradient is given in picture coordinates from top to bottom, so it follows h when the
    // shelf's height changes.
    QLinearGradient wood(0, 0, 0, h);
    wood.setColorAt(0, QColor(0xC8, 0x96, 0x5A));
    wood.setColorAt(1, QColor(0x8A, 0x5A, 0x2E));
    g.setPen(QPen(QColor(0x5E, 0x3A, 0x1A), 2));
    g.setBrush(wood);
    g.drawRoundedRect(QRectF(1, 4, w - 2, h - 8), 6, 6);
}

// A pen standing upright, its tip at the top: a body of the kind's colour
// and a tip of the kind's shape.
void penKind(QPainter& g, int w, int h, int id)
{
    struct Look {
        QColor body;
        QColor tip;
    };
    static const std::map<int, Look> looks = {
        {2078, {QColor(0x2A, 0x6F, 0xD6), QColor(0x20, 0x20, 0x20)}},  // tapered brush
        {2082, {QColor(0xF2, 0xD0, 0x1E), QColor(0xFF, 0xE6, 0x40)}},  // highlighter
        {2079, {QColor(0x3C, 0xA5, 0x4A), QColor(0x1E, 0x6E, 0x2A)}},  // multi-line
        {2080, {QColor(0xE0, 0x4A, 0x8C), QColor(0xFF, 0x9C, 0xC8)}},  // blinking
        {2083, {QColor(0x8E, 0x5B, 0xC8), QColor(0xC9, 0xA2, 0xF0)}},  // texture
        {2081, {QColor(0xE0, 0x7A, 0x22), QColor(0xB0, 0x40, 0x10)}},  // stamp
    };
    // Throws for an id that is not in the table. main() passes 2078 to 2083, and all six are
    // listed.
    const Look& look = looks.at(id);
    const double left = 6, right = w - 6;
    // The body starts at y = 40 and the tips reach down to 42. The tip is drawn second, and this
    // overlap keeps a gap from showing between them.
    outlined(g, QPainterPath([&] {
                 QPainterPath p;
                 p.addRoundedRect(QRectF(left, 40, right - left, h - 42), 6, 6);
                 return p;
             }()),
             look.body);
    QPainterPath tip;
    if (id == 2082) {  // a chisel tip
        tip.moveTo(left + 4, 42); tip.lineTo(left + 4, 16); tip.lineTo(right - 4, 8); tip.lineTo(right - 4, 42);
    } else if (id == 2081) {  // a stamp's round head
        tip.addEllipse(QRectF(left, 4, right - left, 38));
    } else {  // a cone to a point
        tip.moveTo(left + 2, 42); tip.lineTo(w / 2.0, 4); tip.lineTo(right - 2, 42);
    }
    // The chisel and the cone were left open at their base; closing them gives the outline its
    // bottom edge.
    tip.closeSubpath();
    outlined(g, tip, look.tip);
    if (id == 2079) {  // three lines on the body
        g.setPen(QPen(Qt::white, 2));
        // The lines stand at x = 14, 22 and 30, which is centred on the body when the picture is
        // 44 wide.
        for (int i = 0; i < 3; ++i)
            g.drawLine(QPointF(left + 8 + i * 8, 60), QPointF(left + 8 + i * 8, 120));
    } else if (id == 2080) {  // a spark
        outlined(g, star(QPointF(w / 2.0, 80), 12, 5, 4), QColor(0xFF, 0xF0, 0x80));
    }
}

// The capture toolbar's buttons: a monitor (whole screen), a dashed frame
// with corner marks (region), a cross (cancel); dark grey on transparent.
void captureGlyph(QPainter& g, int w, int h, int id)
{
    const QColor ink(0x30, 0x36, 0x3C);
    if (id == 2118) {
        g.setPen(QPen(ink, 2));
        g.setBrush(QColor(0x5A, 0x9C, 0xE6));
        // The screen ends at h - 7, where the stand starts; the foot lies at h - 2, just below the
        // stand's end.
        g.drawRoundedRect(QRectF(2, 3, w - 4, h - 10), 2, 2);
        g.drawLine(QPointF(w / 2.0, h - 7), QPointF(w / 2.0, h - 3));
        g.drawLine(QPointF(w / 2.0 - 6, h - 2), QPointF(w / 2.0 + 6, h - 2));
    } else if (id == 2117) {
        g.setPen(QPen(ink, 2, Qt::DashLine));
        g.setBrush(Qt::NoBrush);
        g.drawRect(QRectF(5, 5, w - 10, h - 10));
        g.setPen(QPen(ink, 3, Qt::SolidLine, Qt::SquareCap));
        // Solid corner marks are drawn over the dashed frame, so the corners look whole wherever
        // the dashes happen to fall.
        for (const QPointF c : {QPointF(5, 5), QPointF(w - 5, 5), QPointF(5, h - 5), QPointF(w - 5, h - 5)}) {
            // The signs point each mark inwards: the top right corner (w - 5, 5) gets dx = -6 and
            // dy = 6.
            const double dx = c.x() < w / 2.0 ? 6 : -6, dy = c.y() < h / 2.0 ? 6 : -6;
            g.drawLine(c, QPointF(c.x() + dx, c.y()));
            g.drawLine(c, QPointF(c.x(), c.y() + dy));
        }
    } else {
        // Reached for every id other than 2118 and 2117; from main() that is only 2116.
        g.setPen(QPen(QColor(0xC0, 0x30, 0x30), 3, Qt::SolidLine, Qt::RoundCap));
        g.drawLine(QPointF(5, 5), QPointF(w - 5, h - 5));
        g.drawLine(QPointF(w - 5, 5), QPointF(5, h - 5));
    }
}

// The shape pane's background: a light panel with a darker field behind the
// shape buttons.
void shapePaneBackground(QPainter& g, int w, int h)
{
    g.setPen(QPen(QColor(0xB8, 0xC2, 0xCC), 2));
    g.setBrush(QColor(0xF4, 0xF6, 0xF8));
    g.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 10, 10);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0xE2, 0xE7, 0xEC));
    // The field has a fixed width of 300 and ends 10 pixels above the bottom edge, as 70 + (h -
    // 80) = h - 10.
    g.drawRoundedRect(QRectF(14, 70, 300, h - 80), 8, 8);
}

// The shape kind a shape button's picture shows; -1 for other pictures.
int shapeKindOf(int id)
{
    // The values are handed to ShapeItem as shape kinds and compared with the SHAPE_ constants, so
    // they must keep to that numbering.
    static const std::map<int, int> kinds = {{2086, 0}, {2084, 1}, {2085, 2}, {2087, 3}, {2088, 4},
                                             {2046, 5}, {2045, 6}, {2043, 7}, {2044, 8}, {2047, 9},
                                             {2048, 10}, {2065, 11}, {2063, 12}, {2064, 13}};
    const auto it = kinds.find(id);
    // Kind 0 is a real shape, so "not found" has to be negative; main() tests for >= 0.
    return it == kinds.end() ? -1 : it->second;
}

// A shape button: the shape of its kind drawn by the shape items
// themselves, dark on a white plate.
void shapePicture(QPainter& g, int w, int h, int kind)
{
    g.setPen(QPen(QColor(0xC4, 0xCC, 0xD4), 1));
    g.setBrush(Qt::white);
    g.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 8, 8);
    // Relies on the order of the constants: every kind up to SHAPE_HATCHED_BAND is treated as a
    // line. A new kind's number therefore decides how it is laid out here.
    const bool line = kind <= SHAPE_HATCHED_BAND;
    // Points a and b stand for the start and end of a mouse drag. Lines rise from bottom left to
    // top right, rectangle and ellipse get larger margins above and below than at the sides, and
    // the rest use a 10-pixel margin.
    const PointF a = line ? PointF(11, h - 11) : kind == SHAPE_RECTANGLE || kind == SHAPE_ELLIPSE ? PointF(8, 14)
                                                                                                 : PointF(10, 10);
    const PointF b = line ? PointF(w - 11, 11) : kind == SHAPE_RECTANGLE || kind == SHAPE_ELLIPSE
                                                     ? PointF(w - 8, h - 14)
                                                     : PointF(w - 10, h - 10);
    const ShapeItem::DragShape shape = ShapeItem::fromDrag(kind, a, b);
    // The hexagon and pentagon are lower than wide: centred in the plate.
    const float dy = (float(h) - shape.rect.height) / 2 - shape.rect.y;
    // A copy, because shape is const and the points may still be moved.
    ShapeItem::Points points = shape.points;
    if (kind == SHAPE_HEXAGON || kind == SHAPE_PENTAGON)
        for (PointF& p : points)
            p.y += dy;
    const float width = kind == SHAPE_HATCHED_BAND ? 10 : 3;
    ShapeItem::drawShape({kind, 0xFF2A333D, width}, points, g);
}

// Resource id -> (command, pressed) of the toolbar pictures.
const std::map<int, std::pair<int, bool>>& toolbarPictures()
{
    // Commands 0 and 10 to 13 have only a normal picture; commands 1 to 9 have a pressed one as
    // well.
    static const std::map<int, std::pair<int, bool>> m = {
        {2093, {0, false}},  {2104, {1, false}}, {2105, {1, true}},  {2137, {2, false}}, {2138, {2, true}},
        {2001, {3, false}},  {2100, {3, true}},  {2075, {4, false}}, {2106, {4, true}},  {2074, {5, false}},
        {2107, {5, true}},   {2112, {6, false}}, {2113, {6, true}},  {2072, {7, false}}, {2101, {7, true}},
        {2018, {8, false}},  {2109, {8, true}},  {2017, {9, false}}, {2103, {9, true}},  {2006, {10, false}},
        {2010, {11, false}}, {2094, {12, false}}, {2007, {13, false}},
    };
    return m;
}

}  // namespace

// Works through two lists, the board pictures drawn by the painters() table and the pane pictures
// drawn by the chain of tests below. Returns 2 for a wrong call, 1 when at least one file could
// not be written, and 0 otherwise.
int main(int argc, char** argv)
{
    // Checked before QGuiApplication removes Qt's own options from argv, so an option such as
    // -platform also counts as an argument and ends in the usage message.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const auto drawers = painters();
    int failures = 0;
    for (const BoardPictureFile& f : boardPictureFiles()) {
        QImage image(f.width, f.height, QImage::Format_ARGB32);
        // A new QImage holds uninitialised memory, so without this fill the undrawn areas would
        // contain random pixels.
        image.fill(Qt::transparent);
        QPainter g(&image);
        g.setRenderHint(QPainter::Antialiasing);
        drawers.at(f.resourceId)(g, f.width, f.height);
        // The painter has to finish before the image is saved, as it is still working on the image
        // until then.
        g.end();
        const QString path = QString::fromLocal8Bit(argv[1]) + "/" + f.fileName;
        // PNG is lossless, so the low quality value only asks for stronger compression and leaves
        // the pixels unchanged.
        if (!image.save(path, "PNG", 9)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            // A failed file is counted and the loop goes on, so one run reports all files that
            // cannot be written.
            ++failures;
        }
    }
    for (const PanePictureFile& f : panePictureFiles()) {
        QImage image(f.width, f.height, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter g(&image);
        g.setRenderHint(QPainter::Antialiasing);
        if (f.resourceId == 2023) {
            knob(g, f.width, f.height);
        } else if (f.resourceId == 2077) {
            penPaneBackground(g, f.width, f.height);
        } else if (f.resourceId == 2022) {
            discTile(g, f.width, f.height);
        } else if (f.resourceId == 2097) {
            penShelf(g, f.width, f.height);
        } else if (f.resourceId >= 2078 && f.resourceId <= 2083) {
            penKind(g, f.width, f.height, f.resourceId);
        } else if (f.resourceId >= 2116 && f.resourceId <= 2118) {
            captureGlyph(g, f.width, f.height, f.resourceId);
        } else if (f.resourceId == 2096) {
            shapePaneBackground(g, f.width, f.height);
        } else if (shapeKindOf(f.resourceId) >= 0) {
            shapePicture(g, f.width, f.height, shapeKindOf(f.resourceId));
        } else if (!drawMenuPanePicture(g, f.resourceId, f.width, f.height)) {
            // Reached only after drawMenuPanePicture() has returned false, having drawn nothing.
            // This is the last table asked, and at() throws for an id that no branch knows, so a
            // new pane picture must be added to one of them.
            const auto& [command, pressed] = toolbarPictures().at(f.resourceId);
            toolbarGlyph(g, command, pressed);
        }
        g.end();
        const QString path = QString::fromLocal8Bit(argv[1]) + "/" + QString::fromStdString(f.fileName);
        if (!image.save(path, "PNG", 9)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
