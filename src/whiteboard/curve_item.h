#pragma once
// A freehand stroke in one of the pen kinds of pen_style.h. Strokes are
// created locked, once, when the pointer is released; the live stroke while
// drawing uses the same outline and drawing routines on the view's lists.
// UI thread only.
#include "whiteboard/graphics_item.h"
#include "whiteboard/pen_style.h"

#include <QRectF>

#include <vector>

class CurveItem : public GraphicsItem {
public:
    using Points = std::vector<PointF>;

    CurveItem(RectF rect, GraphicsPage* page);

    // Stores the pen; the colour's alpha by kind (strokeColour); kind 6 also
    // flags the item ItemFlag::ERASER_STROKE.
    void setPen(int32_t kind, uint32_t colour, float width, const QImage* picture);
    PenStyle pen() const { return {kind_, colour_, width_, picture_}; }
    int32_t kind() const { return kind_; }
    uint32_t colour() const { return colour_; }
    float width() const { return width_; }

    // Page points -> item-local points, then buildOutline.
    void setPointsFromPage(const Points& pagePoints);
    void setPointsLocal(const Points& localPoints);
    const Points& points() const { return points_; }
    // Kind 0: left outline; kind 5: stamp positions.
    const Points& outlineLeft() const { return outlineLeft_; }
    // Kind 0: right outline from the tip back to the start.
    const Points& outlineRight() const { return outlineRight_; }
    void buildOutline();

    // The incremental outline while drawing, after one point was appended to
    // `points`: only the last 13 outline entries are computed (kind 0), or
    // the stamps up to the newest point appended (kind 5). `right` is in
    // drawing order (not reversed).
    static void updateOutlineTail(int32_t kind, float width, const QImage* picture, const Points& points,
                                  Points& left, Points& right);
    // Draws a stroke by pen kind in the painter's current coordinates.
    // `right` runs from the tip back to the start. `noDot`: a tapered stroke
    // of fewer than 4 points draws nothing (the live stroke).
    static void drawStroke(const PenStyle& pen, const Points& points, const Points& left, const Points& right,
                           bool noDot, QPainter& painter);

    // One piece of a live stroke, for drawing a long stroke bit by bit:
    // kind 0 fills outline entries [from, to] (the rounded start when from
    // is 0, the tip when `to` is the last entry) and outlines them from
    // `outlineFrom` on (the entries before were outlined by the previous
    // piece, which the fill overlaps); kinds 1-4 draw the curve from
    // points[from] to points[to] with the whole curve's tangents; kind 5
    // draws the stamps left[from..to]. `right` is in drawing order here
    // (start to tip). Other kinds, an empty range or a tapered stroke of
    // fewer than 4 points draw nothing. Pieces drawn one after another trace
    // the stroke that drawStroke draws with noDot true.
    struct Piece {
        size_t from = 0;
        size_t to = 0;
        size_t outlineFrom = 0;
    };
    static void drawStrokePiece(const PenStyle& pen, const Points& points, const Points& left, const Points& right,
                                Piece piece, QPainter& painter);
    // Bounding rectangle, in the painter coordinates of drawStrokePiece, of
    // everything that piece can touch (pen width and offsets included).
    static QRectF strokePieceBounds(const PenStyle& pen, const Points& points, const Points& left,
                                    const Points& right, Piece piece);

    // Adds 10 to the alpha byte (wrapping); setBlinkAlpha replaces it, for
    // the blinking kind only.
    void blinkStep();
    void setBlinkAlpha(int alpha);

    void setSize(float width, float height) override;
    void drawContent(QPainter& painter) override;
    int pointerDown(PointF local, PointF page) override;

private:
    bool nearPath(PointF local) const;

    int32_t kind_ = PEN_TAPERED;
    uint32_t colour_ = 0xFFFFFFFF;
    float width_ = 6.0f;
    const QImage* picture_ = nullptr;
    Points points_;
    Points outlineLeft_;
    Points outlineRight_;
    Points pointsAtDown_;
};
