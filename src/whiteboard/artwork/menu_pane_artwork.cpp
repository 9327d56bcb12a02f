// The menu pane's panel and button glyphs, the background pane's panel and
// the font pane's alignment and style glyphs. Dark ink on the light panels.
#include "whiteboard/artwork/menu_pane_artwork.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// strokes() applies this colour to every glyph in these panes, so changing it here recolours them
// together.
const QColor kInk(0x2B, 0x57, 0x9A);

// A light panel with a thin frame and a title band; square corners, since
// the panes are opaque.
void panel(QPainter& g, int w, int h, int bandHeight)
{
    // A 2-pixel pen on a rectangle inset by 1 covers pixels 0 to 2, so the frame touches the
    // picture's edge without being cut.
    g.setPen(QPen(QColor(0xB8, 0xC2, 0xCC), 2));
    g.setBrush(QColor(0xF4, 0xF6, 0xF8));
    g.drawRect(QRectF(1, 1, w - 2, h - 2));
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0xE2, 0xE7, 0xEC));
    g.drawRoundedRect(QRectF(8, 8, w - 16, bandHeight), 6, 6);
}

void strokes(QPainter& g, const QPainterPath& path, double width = 3)
{
    // Sets pen and brush afresh, so glyphs may leave any state behind before calling it, as the
    // colour tiles do.
    g.setPen(QPen(kInk, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    g.setBrush(Qt::NoBrush);
    g.drawPath(path);
}

void saveGlyph(QPainter& g)
{
    QPainterPath p;
    // The body's top right corner is cut off between (31, 9) and (37, 15); the two rectangles then
    // add details at the top and bottom edges.
    p.moveTo(9, 9); p.lineTo(31, 9); p.lineTo(37, 15); p.lineTo(37, 37); p.lineTo(9, 37); p.closeSubpath();
    p.addRect(QRectF(15, 9, 14, 9));
    p.addRect(QRectF(14, 25, 18, 12));
    strokes(g, p);
}

void insertGlyph(QPainter& g)
{
    QPainterPath p;
    p.addRoundedRect(QRectF(7, 10, 32, 26), 3, 3);
    p.moveTo(10, 33); p.lineTo(19, 22); p.lineTo(25, 28); p.lineTo(29, 24); p.lineTo(36, 33);
    p.addEllipse(QRectF(27, 14, 6, 6));
    strokes(g, p);
}

void backgroundGlyph(QPainter& g)
{
    // Four colour tiles in a frame.
    const QColor tiles[4] = {{0x35, 0x3B, 0x40}, {0x7B, 0xA7, 0xB3}, {0xCC, 0xD5, 0xDA}, {0xFA, 0xF6, 0xC1}};
    g.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        g.setBrush(tiles[i]);
        // The remainder picks the column and the whole-number division the row: i = 1 lands at
        // (23, 9), i = 2 at (9, 23).
        g.drawRect(QRectF(9 + i % 2 * 14, 9 + i / 2 * 14, 14, 14));
    }
    // Drawn after the tiles, so the frame covers their outer edges.
    QPainterPath p;
    p.addRoundedRect(QRectF(8, 8, 30, 30), 3, 3);
    strokes(g, p);
}

void closeGlyph(QPainter& g)
{
    // A power symbol.
    QPainterPath p;
    // arcTo draws a line from the current point to the arc's start, so the path must first be
    // moved there or a stray stroke would appear.
    p.arcMoveTo(QRectF(10, 11, 26, 26), 60);
    p.arcTo(QRectF(10, 11, 26, 26), 60, 300);
    p.moveTo(23, 7); p.lineTo(23, 22);
    strokes(g, p);
}

void alignGlyph(QPainter& g, int w, Qt::Alignment side)
{
    QPainterPath p;
    // At w = 32 the long lines start at 5 for every alignment and only the short ones move: 5 for
    // left, (32 - 14) / 2 = 9 for centre, 32 - 5 - 14 = 13 for right.
    const int lengths[4] = {22, 14, 22, 14};
    for (int i = 0; i < 4; ++i) {
        const int len = lengths[i];
        double left = 5;
        if (side == Qt::AlignHCenter)
            left = (w - len) / 2.0;
        else if (side == Qt::AlignRight)
            left = w - 5 - len;
        p.moveTo(left, 8 + i * 5.5);
        p.lineTo(left + len, 8 + i * 5.5);
    }
    strokes(g, p, 2.5);
}

void boldGlyph(QPainter& g)
{
    QPainterPath p;
    p.moveTo(10, 6); p.lineTo(10, 26);
    // Both bowls meet at y = 15, and the wider stroke passed below makes the letter look bold.
    p.moveTo(10, 6); p.lineTo(17, 6); p.cubicTo(24, 6, 24, 15, 17, 15); p.lineTo(10, 15);
    p.moveTo(17, 15); p.cubicTo(26, 15, 26, 26, 17, 26); p.lineTo(10, 26);
    strokes(g, p, 4);
}

void italicGlyph(QPainter& g)
{
    QPainterPath p;
    p.moveTo(14, 6); p.lineTo(24, 6);
    p.moveTo(8, 26); p.lineTo(18, 26);
    // The slanted stem joins the middles of the two bars, x = 19 at the top and x = 13 at the
    // bottom.
    p.moveTo(19, 6); p.lineTo(13, 26);
    strokes(g, p, 2.5);
}

}  // namespace

// The panels follow w and h and the alignment glyphs follow w, while the other glyphs use fixed
// coordinates and keep their size and place if the picture's size changes.
bool drawMenuPanePicture(QPainter& g, int resourceId, int w, int h)
{
    switch (resourceId) {
    case 2120: panel(g, w, h, 20); return true;
    case 2122: panel(g, w, h, 30); return true;
    case 2119: saveGlyph(g); return true;
    case 2121: insertGlyph(g); return true;
    case 2123: backgroundGlyph(g); return true;
    case 2124: closeGlyph(g); return true;
    case 2069: alignGlyph(g, w, Qt::AlignLeft); return true;
    case 2067: alignGlyph(g, w, Qt::AlignHCenter); return true;
    case 2070: alignGlyph(g, w, Qt::AlignRight); return true;
    case 2090: boldGlyph(g); return true;
    case 2091: italicGlyph(g); return true;
    default: return false;
    }
}
