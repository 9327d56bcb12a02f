// The tool windows' messages: overlay, spotlight, whiteboard, magnifier,
// camera, photo wall and black screen.
#include "hub/dispatch/dispatch_family.h"

#include "hub/components/hub_components.h"
#include "hub/protocol/tool_commands.h"
#include "platform/window_message.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The eraser's width in the record: twice the radius truncated toward zero,
// saturating beyond the 32-bit range (a client may send any real); NaN gives 0.
int32_t eraserWidth(double radius)
{
    const double width = radius * 2;
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(width))
        return 0;
    // Both limits are tested before the cast because converting a double outside the int32_t range
    // is undefined. A radius of 2.75 passes them as 5.5 and gives 5.
    if (width <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (width >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(width);
}

DispatchResult msgBrush(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    int32_t color = r.readInt("color");
    double radius = r.readReal("pointRadius");
    std::vector<double> points = r.readRealList("pointList");
    int32_t size = r.readInt("size");
    // All five fields are read before the action is looked at, so a rejected "pointList" also
    // fails a plain show or hide.
    if (!r.ok())
        return fieldErrorOf(r);
    switch (action) {
    case 0: d.post(UM_BRUSH_COMMAND, kBrushHide); break;
    case 1: d.post(UM_BRUSH_COMMAND, kBrushShow); break;
    case 2: d.post(UM_BRUSH_COMMAND, kBrushClear); break;
    case 3: d.post(UM_BRUSH_COMMAND, kBrushSetColor, color); break;
    case 4: {
        // The list holds x and y in turn, so an empty or odd one cannot form whole points; it is
        // dropped without an error.
        if (points.size() < 2 || points.size() % 2 != 0)
            break;
        // The record is the width, the number of points, then the coordinates. Radius 2.75 with
        // four list values gives 5, 2 and four rounded numbers; the second entry counts pairs, not
        // values.
        EraseRecord record;
        record.push_back(eraserWidth(radius));
        record.push_back(static_cast<int32_t>(points.size() / 2));
        for (double p : points)
            record.push_back(roundCoordinate(p));
        d.post(UM_BRUSH_COMMAND, kBrushErasePath, 0, std::move(record));
        break;
    }
    case 5: d.post(UM_BRUSH_COMMAND, kBrushSetPenSize, size); break;
    default: break;
    }
    return std::nullopt;
}

DispatchResult msgSpot(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    if (!r.ok())
        return fieldErrorOf(r);
    // The client's number is itself the command code, so the range test relies on the codes from
    // kSpotHide to kSpotNextShape having no gaps.
    if (action >= kSpotHide && action <= kSpotNextShape)
        d.post(UM_SPOT_COMMAND, action);
    return std::nullopt;
}

DispatchResult msgDrawingBoard(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    if (!r.ok())
        return fieldErrorOf(r);
    // The action travels as the second parameter behind a fixed 1, whereas msgGlass sends its
    // action as the first.
    d.post(UM_DRAWING_BOARD, 1, action);
    return std::nullopt;
}

DispatchResult msgGlass(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    if (!r.ok())
        return fieldErrorOf(r);
    d.post(UM_MAGNIFIER, action);
    return std::nullopt;
}

DispatchResult msgPCCamera(const Dispatch& d)
{
    d.post(UM_CAMERA_NEXT);
    return std::nullopt;
}

DispatchResult msgPhotos(const Dispatch& d)
{
    FieldReader r(d.message);
    bool hasAction = r.has("action");
    // A message without "action" counts as a request to show the photos; one with an action other
    // than 1 changes nothing.
    int32_t action = hasAction ? r.readInt("action") : 1;
    int32_t index = r.readInt("index");
    std::vector<std::string> urls = r.readStringList("urls");
    if (!r.ok())
        return fieldErrorOf(r);
    if (action != 1 || !d.targets.components)
        return std::nullopt;
    std::vector<std::u16string> wide;
    wide.reserve(urls.size());
    // fromStdString reads the bytes as UTF-8, so names beyond ASCII survive the change to UTF-16.
    for (const std::string& url : urls)
        wide.push_back(QString::fromStdString(url).toStdU16String());
    components::PhotoWall& wall = *d.targets.components->photoWall;
    // The photos are set before the wall is shown, so it does not come up with the previous list.
    wall.setPhotos(wide, index);
    wall.show(true);
    return std::nullopt;
}

DispatchResult msgScreen(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    if (!r.ok())
        return fieldErrorOf(r);
    HubComponents* parts = d.targets.components;
    // The lambda captures the components pointer by value and nothing of d, so it does not depend
    // on the message living until it runs; the components must still exist then. Any action but 0
    // becomes 1, so 7 also shows the black screen.
    if (d.targets.mainWindow && parts)
        d.targets.mainWindow->runOnUiThread(
            [parts](int on, int) { on ? parts->blackScreen->showBlackScreen() : parts->blackScreen->hideBlackScreen(); },
            action != 0 ? 1 : 0);
    return std::nullopt;
}

}  // namespace

void addToolMessages(DispatchTable& table)
{
    // The handlers are local to this file, so these entries are the only way to reach them from
    // outside.
    table["MsgBrush"] = msgBrush;
    table["MsgSpot"] = msgSpot;
    table["MsgDrawingBoard"] = msgDrawingBoard;
    table["MsgGlass"] = msgGlass;
    table["MsgPCCamera"] = msgPCCamera;
    table["MsgPhotos"] = msgPhotos;
    table["MsgScreen"] = msgScreen;
}
