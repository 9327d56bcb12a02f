#pragma once
// A geometric shape on a page: one of the fourteen kinds of ShapeKind,
// defined by the two points of a drag. Shapes are made unlocked on the shape
// tool's release and can be selected, moved, resized, rotated and deleted
// like any item. The canvas's live preview draws through the same geometry
// and drawShape. UI thread only (the geometry functions: any thread).
#include "whiteboard/graphics_item.h"
#include "whiteboard/shape_style.h"

#include <vector>

enum ShapeKind : int32_t {
    SHAPE_LINE = 0,
    SHAPE_ARROW = 1,
    SHAPE_DASHED_LINE = 2,
    SHAPE_ROUND_ENDS = 3,    // a line with a disc on each end
    SHAPE_HATCHED_BAND = 4,  // a line painted with a backward-diagonal hatch
    SHAPE_SQUARE = 5,
    SHAPE_RECTANGLE = 6,
    SHAPE_CIRCLE = 7,
    SHAPE_ELLIPSE = 8,
    SHAPE_ISOSCELES_TRIANGLE = 9,
    SHAPE_RIGHT_TRIANGLE = 10,
    SHAPE_STAR = 11,
    SHAPE_HEXAGON = 12,
    SHAPE_PENTAGON = 13,
    SHAPE_KIND_COUNT = 14,
};

class ShapeItem : public GraphicsItem {
public:
    using Points = std::vector<PointF>;

    // Kind 0, colour 0xFFFF0000, width 6, no points.
    ShapeItem(RectF rect, GraphicsPage* page);

    int32_t kind() const { return kind_; }
    uint32_t colour() const { return colour_; }
    float width() const { return width_; }
    ShapeStyle style() const { return {kind_, colour_, width_}; }
    void setStyle(const ShapeStyle& style);

    // Page points -> item-local points (relative to the rect centre).
    void setPointsFromPage(const Points& pagePoints);
    void setPointsLocal(const Points& localPoints);
    const Points& points() const { return points_; }
    const Points& pointsAtDown() const { return pointsAtDown_; }

    // The box a drag from A to B gives, in page coordinates: a square grown
    // from A towards B for the square, circle and star; a box as wide as the
    // drag and as high as the regular figure for the hexagon and pentagon;
    // the spanned rectangle for every other kind.
    static RectF boundingRect(int32_t kind, PointF a, PointF b);
    // The kind's points for the defining points A and B, in page
    // coordinates; empty for a kind outside 0..13.
    static Points buildPoints(int32_t kind, PointF a, PointF b);

    // What a drag of the shape tool from A to B makes, for the live preview
    // and the item alike: the rect, and the points built from the defining
    // points (the corners of the rect for the square and the circle, so both
    // come out true; A and B for every other kind).
    struct DragShape {
        RectF rect;
        Points points;  // page coordinates
        // Both sides under 16 page units: no item is made.
        bool tooSmall() const { return rect.width < 16 && rect.height < 16; }
    };
    static DragShape fromDrag(int32_t kind, PointF a, PointF b);

    // Draws by kind in the painter's current coordinates; nothing with
    // fewer than 2 points. Lines end in the kind's caps, polygons have
    // miter joins; nothing is filled.
    static void drawShape(const ShapeStyle& style, const Points& points, QPainter& painter);

    // The base resize, then the points at pointer-down scaled with the
    // rect; a side that had no extent at pointer-down keeps its scale.
    void setSize(float width, float height) override;
    void drawContent(QPainter& painter) override;
    // Lines and polygons are hit near their segments, circles and ellipses
    // anywhere in their frame; a selected shape stays selected while the
    // press is in its frame or on its delete button.
    int pointerDown(PointF local, PointF page) override;

private:
    bool nearOutline(PointF local) const;

    int32_t kind_ = SHAPE_LINE;
    uint32_t colour_ = 0xFFFF0000u;  // ARGB
    float width_ = 6.0f;              // page units
    Points points_;
    Points pointsAtDown_;
};
