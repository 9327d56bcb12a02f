/*
 * Turns window messages into calls on the tool components. registerMessages hooks the handlers
 * into the router; for the brush and the spotlight, wParam selects the command and lParam or the
 * payload carries its data. Unknown commands are ignored.
 */
#include "hub/app/tool_messages.h"

#include "hub/dispatch/client_dispatcher.h"
#include "hub/input/remote_pointer.h"
#include "hub/input/spot_move.h"
#include "hub/protocol/tool_commands.h"
#include "platform/logger.h"

#include <algorithm>

void ToolMessages::registerMessages(MessageRouter& router)
{
    // The handlers capture `this`, so this object must live as long as the router may call them.
    router.add(UM_BRUSH_COMMAND, [this](const WindowMessage& m) { brushCommand(m); });
    router.add(UM_SPOT_COMMAND, [this](const WindowMessage& m) { spotCommand(m); });
    router.add(UM_MAGNIFIER, [this](const WindowMessage& m) { magnifier(m.wParam() != 0); });
    router.add(UM_CAMERA_NEXT, [this](const WindowMessage&) { parts_.camera->nextCamera(); });
}

void ToolMessages::brushCommand(const WindowMessage& m)
{
    components::BrushOverlay& brush = *parts_.brush;
    switch (m.wParam()) {
    case kBrushHide:
        brush.show(false);
        break;
    case kBrushShow:
        // Overlay and spotlight exclude each other: showing either one hides the other first.
        parts_.spotlight->show(false);
        brush.show(true);
        break;
    case kBrushSetColor:
        brush.setColor(static_cast<int>(m.lParam()));
        break;
    case kBrushClear:
        brush.clear();
        break;
    case kBrushPenPoint:
        // Released before the payload is checked, so a message without a usable point still gives
        // its slot back.
        link_.releasePointerPointSlot();
        if (const RemotePointer* p = payloadAs<RemotePointer>(m))
            brush.addPointerPoint(p->x, p->y, p->released, p->pressed);
        break;
    case kBrushErasePath:
        if (const EraseRecord* record = payloadAs<EraseRecord>(m)) {
            // diameter, n, then n pairs: a count that disagrees with the
            // length is a broken record, not a shorter path.
            const bool whole = record->size() >= 2 && (*record)[1] >= 0
                               && record->size() == 2 + 2 * static_cast<size_t>((*record)[1]);
            // Example: diameter 20, count 2 and four coordinates make 6 = 2 + 2 * 2 values and
            // pass; with only three coordinates the record is dropped. The size test comes first,
            // so index 1 is not read from a shorter record.
            if (!whole) {
                logout("overlay: erase record of %zu values dropped: its count does not match", record->size());
                break;
            }
            brush.erasePath(std::vector<int32_t>(record->begin() + 2, record->end()), (*record)[0]);
            brush.present();
        }
        break;
    case kBrushSetPenSize:
        brush.setPenSize(static_cast<int>(m.lParam()));
        break;
    default:
        break;
    }
}

void ToolMessages::spotCommand(const WindowMessage& m)
{
    components::Spotlight& spot = *parts_.spotlight;
    switch (m.wParam()) {
    case kSpotHide:
        spot.show(false);
        break;
    case kSpotShow:
        parts_.brush->show(false);
        spot.show(true);
        break;
    case kSpotToggleMagnify:
        spot.toggleMagnify();
        break;
    case kSpotNextShape:
        spot.nextShape();
        break;
    case kSpotResize:
        spot.resize(m.lParam() != 0);
        break;
    case kSpotMoveBy: {
        const SpotMove move = unpackSpotMove(m.lParam());
        spot.moveBy(move.dx, move.dy);
        break;
    }
    case kSpotMoveTo: {
        // Same packing as for kSpotMoveBy, but the pair is a position here, not an offset.
        const SpotMove point = unpackSpotMove(m.lParam());
        spot.moveTo(point.dx, point.dy);
        break;
    }
    default:
        break;
    }
}

void ToolMessages::magnifier(bool show)
{
    // Only showing the magnifier hides the spotlight; hiding it leaves the spotlight as it is, and
    // the overlay is untouched either way.
    if (show && parts_.spotlight->isShown())
        parts_.spotlight->show(false);
    parts_.magnifier->show(show);
}
