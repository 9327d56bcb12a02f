// The pointer and rotation messages.
#include "hub/input/input_injection.h"
#include "hub/protocol/tool_commands.h"
#include "hub/input/input_messages.h"
#include "hub/input/spot_move.h"
#include "platform/window_message.h"

#include <algorithm>

namespace {

// The fields shared by the mouse and motion messages. dx and dy are a position when absolute is
// set and a step otherwise; for the wheel action dy is the amount to scroll.
struct PointerFields {
    int action = 0;
    bool absolute = false;
    int dx = 0;
    int dy = 0;
};

// Returns a filled struct even when a read failed, so callers must check fields.ok() before using
// it.
PointerFields readPointerFields(FieldReader& fields)
{
    PointerFields p;
    p.action = fields.readInt("action");
    p.absolute = fields.readBool("absolute");
    p.dx = fields.readCoordinate("dx");
    p.dy = fields.readCoordinate("dy");
    return p;
}

void movePointer(const PointerFields& p, InputContext& context)
{
    if (p.dx == 0 && p.dy == 0)
        return;
    // While the spotlight is shown it takes the motion instead of the pointer, and the brush gets
    // no point either. Both values share one lParam: dx 3 and dy -2 pack to 0x0003FFFE.
    if (context.spotlightShown()) {
        // An absolute move names the hole's new centre, not a step.
        context.postToMainDialog(UM_SPOT_COMMAND, p.absolute ? kSpotMoveTo : kSpotMoveBy, packSpotMove(p.dx, p.dy), {});
        return;
    }
    injectMouse(context.injector(), MOUSEEVENTF_MOVE, p.absolute, p.dx, p.dy);
    // Comes after the injection because a relative point is read back from the pointer's current
    // position.
    if (context.brushShown())
        sendRemotePointer(context, p.dx, p.dy, p.absolute, false, false);
}

}  // namespace

std::optional<FieldError> handleMsgMouseEvent(const Json::Value& message, InputContext& context)
{
    FieldReader fields(message);
    const PointerFields p = readPointerFields(fields);
    if (!fields.ok())
        return fields.error();
    InputInjector& injector = context.injector();
    switch (p.action) {
    case 1:
        // For a relative click the flags lack MOVE, so dx and dy are ignored and the click lands
        // where the pointer is. An absolute click moves to the point in both batches.
        injectMouse(injector, MOUSEEVENTF_LEFTDOWN, p.absolute, p.dx, p.dy);
        injectMouse(injector, MOUSEEVENTF_LEFTUP, p.absolute, p.dx, p.dy);
        break;
    case 2:
        for (int i = 0; i < 2; ++i) {
            injectMouse(injector, MOUSEEVENTF_LEFTDOWN, p.absolute, p.dx, p.dy);
            injectMouse(injector, MOUSEEVENTF_LEFTUP, p.absolute, p.dx, p.dy);
        }
        break;
    case 3:
        injectMouse(injector, MOUSEEVENTF_RIGHTDOWN, p.absolute, p.dx, p.dy);
        injectMouse(injector, MOUSEEVENTF_RIGHTUP, p.absolute, p.dx, p.dy);
        break;
    case 4:
        movePointer(p, context);
        break;
    case 5:
        // Limits one message to a single notch either way: a dy of 300 scrolls 120, while -30
        // stays -30. Passing false for absolute keeps the pointer where it is.
        injectMouse(injector, MOUSEEVENTF_WHEEL, false, 0, 0, std::clamp(p.dy, -kWheelDelta, kWheelDelta));
        break;
    default:
        break;
    }
    return std::nullopt;
}

std::optional<FieldError> handleMsgMotionEvent(const Json::Value& message, InputContext& context)
{
    FieldReader fields(message);
    const PointerFields p = readPointerFields(fields);
    if (!fields.ok())
        return fields.error();
    InputInjector& injector = context.injector();
    switch (p.action) {
    case 0:
        // Set before the press and cleared after the release has been passed on, so the flag
        // covers the whole stroke.
        context.setRemotePenDown(true);
        injectMouse(injector, MOUSEEVENTF_LEFTDOWN, p.absolute, p.dx, p.dy);
        if (context.brushShown())
            sendRemotePointer(context, p.dx, p.dy, p.absolute, false, true);
        break;
    case 1:
        injectMouse(injector, MOUSEEVENTF_LEFTUP, p.absolute, p.dx, p.dy);
        // The last two arguments are released, then pressed: true, false ends the stroke, false,
        // true starts it, and two false values are a point along the way.
        if (context.brushShown())
            sendRemotePointer(context, p.dx, p.dy, p.absolute, true, false);
        context.setRemotePenDown(false);
        break;
    case 2:
        // Does not go through movePointer(), so a drag moves the pointer even while the spotlight
        // is shown.
        injectMouse(injector, MOUSEEVENTF_MOVE, p.absolute, p.dx, p.dy);
        if (context.brushShown())
            sendRemotePointer(context, p.dx, p.dy, p.absolute, false, false);
        break;
    default:
        break;
    }
    return std::nullopt;
}

std::optional<FieldError> handleMsgRotateEvent(const Json::Value& message, InputContext& context)
{
    FieldReader fields(message);
    const double degree = fields.readReal("degree");
    if (!fields.ok())
        return fields.error();
    // The sign is flipped for the whiteboard: a degree of 30 is passed on as -30.
    if (context.isCrayvoOpened())
        context.setRotateAngle(static_cast<float>(-degree));
    return std::nullopt;
}
