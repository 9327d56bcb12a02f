// The key messages: Android key codes and virtual-key codes with modifiers.
#include "hub/input/input_injection.h"
#include "hub/protocol/tool_commands.h"
#include "hub/input/input_messages.h"
#include "hub/input/spot_move.h"
#include "platform/window_message.h"

#include <vector>

namespace {

// Close: the whiteboard when it is shown, else the photo wall, else Alt+F4
// to the focused window.
void closeFrontTool(InputContext& context)
{
    // The order decides which tool closes when several are shown: one call closes one tool, and
    // Alt+F4 is sent only when neither is up.
    if (context.isCrayvoOpened())
        context.postToMainDialog(UM_BOARD_IMAGE, 0, 0, {});
    else if (context.photoWallShown())
        context.postToPhotoWall(UM_QUIT, 0, 0);
    else
        injectKeyCombo(context.injector(), VK_MENU, VK_F4);
}

void turnPage(InputContext& context, bool forward)
{
    if (context.isCrayvoOpened())
        context.nextPage(forward ? 1 : 0);
    else if (context.photoWallShown())
        context.photoWallTurnPage(forward);
    injectKey(context.injector(), forward ? VK_NEXT : VK_PRIOR);
}

void zoom(InputContext& context, bool zoomIn)
{
    // Only the first tool shown in this order reacts, so a spotlight over the whiteboard is
    // resized and the whiteboard keeps its zoom. With no tool shown, the focused window gets Ctrl
    // with the keypad plus or minus.
    if (context.spotlightShown())
        context.postToMainDialog(UM_SPOT_COMMAND, kSpotResize, zoomIn ? 1 : 0, {});
    else if (context.magnifierShown())
        context.magnifierZoomBy(zoomIn ? 0.1 : -0.1);
    else if (context.isCrayvoOpened())
        context.imageZoom(zoomIn ? 1 : 0);
    else if (context.photoWallShown())
        zoomIn ? context.photoWallZoomIn() : context.photoWallZoomOut();
    else
        injectKeyCombo(context.injector(), VK_CONTROL, zoomIn ? VK_ADD : VK_SUBTRACT);
}

// The key codes that are a plain key press.
uint16_t plainKey(int keyCode)
{
    // Returns 0 for a code that is not a plain key, which handleMsgKeyEvent() takes as the sign to
    // try its own switch. Code 66 gives VK_RETURN; code 92 gives 0 and becomes a page turn there.
    switch (keyCode) {
    case 19: return VK_UP;
    case 20: return VK_DOWN;
    case 21: return VK_LEFT;
    case 22: return VK_RIGHT;
    case 24: return VK_VOLUME_UP;
    case 25: return VK_VOLUME_DOWN;
    case 66: return VK_RETURN;
    case 111: return VK_ESCAPE;
    case 135: return VK_F5;
    default: return 0;
    }
}

// Several modifiers at once: each held, in shift, ctrl, alt order, around the key.
void injectChord(InputInjector& injector, const std::vector<uint16_t>& modifiers, uint16_t key)
{
    // Modifiers go up in reverse order and before the key, the same pattern as injectKeyCombo().
    // Ctrl and Alt with K gives Ctrl down, Alt down, K down, Alt up, Ctrl up, K up. It is sent as
    // one batch so that another client's input cannot fall between while modifiers are held.
    std::vector<InputEvent> events;
    for (uint16_t m : modifiers)
        events.push_back(InputEvent::keyDown(m));
    events.push_back(InputEvent::keyDown(key));
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        events.push_back(InputEvent::keyUp(*it));
    events.push_back(InputEvent::keyUp(key));
    injector.sendInput(events);
}

}  // namespace

std::optional<FieldError> handleMsgKeyEvent(const Json::Value& message, InputContext& context)
{
    FieldReader fields(message);
    const int keyCode = fields.readInt("keyCode");
    // Checked before the first use of keyCode, so a message with a bad field injects nothing.
    if (!fields.ok())
        return fields.error();
    InputInjector& injector = context.injector();
    // Plain keys are finished here; the switch below sees only the codes for which plainKey()
    // returned 0.
    if (uint16_t key = plainKey(keyCode)) {
        injectKey(injector, key);
        return std::nullopt;
    }
    switch (keyCode) {
    case 92: turnPage(context, false); break;
    case 93: turnPage(context, true); break;
    case 250: injectKeyCombo(injector, VK_CONTROL, kKeyV); break;
    case 251: injectKeyCombo(injector, VK_CONTROL, kKeyC); break;
    case 252: injectKeyCombo(injector, VK_CONTROL, kKeyX); break;
    case 253: closeFrontTool(context); break;
    case 254: zoom(context, true); break;
    case 255: zoom(context, false); break;
    default: break;
    }
    return std::nullopt;
}

std::optional<FieldError> handleMsgKeyEventEx(const Json::Value& message, InputContext& context)
{
    FieldReader fields(message);
    // The four reads come before the single ok() check, so the values may be meaningless until
    // that check has passed.
    const auto key = static_cast<uint16_t>(fields.readInt("keyCode"));
    const bool shift = fields.readBool("shift");
    const bool ctrl = fields.readBool("ctrl");
    const bool alt = fields.readBool("alt");
    if (!fields.ok())
        return fields.error();
    // Filled in shift, ctrl, alt order, which is the order injectChord() presses them in.
    std::vector<uint16_t> modifiers;
    if (shift)
        modifiers.push_back(VK_SHIFT);
    if (ctrl)
        modifiers.push_back(VK_CONTROL);
    if (alt)
        modifiers.push_back(VK_MENU);
    uint16_t combined = 0;
    for (uint16_t m : modifiers)
        combined |= m;
    // Without a modifier the key goes out as two injections, down and up. With modifiers,
    // injectKeyCombo() and injectChord() each send a single batch.
    if (modifiers.empty())
        injectKey(context.injector(), key);
    else if (combined == VK_MENU && key == VK_F4)
        closeFrontTool(context);
    else if (modifiers.size() == 1)
        injectKeyCombo(context.injector(), modifiers.front(), key);
    else
        injectChord(context.injector(), modifiers, key);
    return std::nullopt;
}
