#pragma once
// The pen tool's stroke while it is being drawn. What later pointer moves can
// no longer change is drawn once into a transparent layer of the board size,
// piece by piece; what still changes (the tapered pen's last 13 outline
// entries, a curve's last segment) is drawn over it at every paint. A pointer
// move therefore costs the same at the 10 000th point as at the 10th.
//
// Tapered pieces overlap the previous one by one outline entry, so no seam
// of antialiased edges shows between them. Translucent curve pens (kinds 1
// and 3) draw the layer and the tail opaque and compose the two with the
// pen's alpha, so joints do not darken. Pens of other kinds (the eraser)
// keep no layer: their whole preview is drawn at every paint.
//
// UI thread only; QImage and QPainter, no widget.
#include "whiteboard/curve_item.h"
#include "whiteboard/pen_style.h"

#include <QImage>
#include <QRect>
#include <QTransform>

// The lists of the live stroke (a TouchMotion's) and the pen it is drawn
// with; `right` is in drawing order.
struct LiveStroke {
    const PenStyle& pen;
    const CurveItem::Points& points;
    const CurveItem::Points& left;
    const CurveItem::Points& right;
};

class LiveStrokeLayer {
public:
    // Forgets the stroke; the next update starts a new one.
    void reset();
    // Brings the layer up to date with `stroke`, drawn through `pageToBoard`
    // on a board of `board` pixels. A different pen, transform or size, or
    // fewer points than before, starts over. Returns the board rectangle to
    // repaint: the piece drawn now and the tail before and after.
    QRect update(const LiveStroke& stroke, const QTransform& pageToBoard, QSize board);
    // Draws the layer and the tail onto `painter` (board pixels, identity
    // transform), within `dirty`. update must have seen the same lists.
    void paint(QPainter& painter, const QRect& dirty, const LiveStroke& stroke);

    // How many pieces went into the layer (for measurements and tests).
    int pieceCount() const { return pieceCount_; }

private:
    enum class Mode { Layered, Translucent, Whole };
    static Mode modeFor(const PenStyle& pen);
    // Index up to which the stroke can no longer change: the last settled
    // outline entry (kind 0), point (kinds 1-4) or stamp (kind 5); -1 when
    // nothing is settled.
    static long settledIndex(const LiveStroke& stroke);
    CurveItem::Piece tailPiece(const LiveStroke& stroke) const;
    QRect boardBounds(const LiveStroke& stroke, CurveItem::Piece piece) const;
    PenStyle layerPen() const;
    void start(const LiveStroke& stroke, const QTransform& pageToBoard, QSize board);

    bool started_ = false;
    PenStyle pen_;
    QTransform transform_;
    QSize board_;
    Mode mode_ = Mode::Layered;
    // Settled pieces drawn so far end at this index (see settledIndex);
    // -1 before the first piece.
    long drawnTo_ = -1;
    size_t pointCount_ = 0;
    QRect tailRect_;
    QRect usedRect_;  // what the layer holds, cleared at the next start
    QImage layer_;
    QImage scratch_;  // translucent pens: layer and tail before the alpha
    int pieceCount_ = 0;
};
