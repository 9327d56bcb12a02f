/*
 * Turns requests for pointer and key input into InputEvent lists and hands them to the
 * InputInjector, either as one batch or as a series of single events. The mouse path builds its
 * batch from flag bits, while the paste path first waits for the clipboard and then types the
 * chord. Remote pen points take another way: they are posted to the main dialog instead of being
 * injected. Nothing is kept between calls; the injector and the context are borrowed from the
 * caller.
 */
#include "hub/input/input_injection.h"
#include "hub/protocol/tool_commands.h"

#include "hub/input/remote_pointer.h"
#include "platform/window_message.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// The events of one mouse event's flags, in the order the flags are listed.
void appendMouseEvents(std::vector<InputEvent>& out, uint32_t flags, bool absolute, int x, int y, int wheelDelta)
{
    // Tests run in a fixed order, so motion comes before the buttons and a press before a release,
    // however the caller combined the bits. ABSOLUTE itself yields no event.
    if (flags & MOUSEEVENTF_MOVE)
        out.push_back(absolute ? InputEvent::moveTo(x, y) : InputEvent::moveBy(x, y));
    if (flags & MOUSEEVENTF_LEFTDOWN)
        out.push_back(InputEvent::buttonDown(PointerButton::Left));
    if (flags & MOUSEEVENTF_LEFTUP)
        out.push_back(InputEvent::buttonUp(PointerButton::Left));
    if (flags & MOUSEEVENTF_RIGHTDOWN)
        out.push_back(InputEvent::buttonDown(PointerButton::Right));
    if (flags & MOUSEEVENTF_RIGHTUP)
        out.push_back(InputEvent::buttonUp(PointerButton::Right));
    if (flags & MOUSEEVENTF_WHEEL)
        out.push_back(InputEvent::wheel(wheelDelta));
}

void sendOne(InputInjector& injector, const InputEvent& event)
{
    injector.sendInput(std::span(&event, 1));
}

}  // namespace

bool injectMouse(InputInjector& injector, uint32_t flags, bool absolute, int x, int y, int wheelDelta)
{
    std::vector<InputEvent> events;
    if (absolute) {
        events.push_back(InputEvent::moveTo(x, y));
        // A pure move is already complete with the moveTo above. Otherwise MOVE is masked out so
        // that the pointer is not moved twice: ABSOLUTE with LEFTDOWN gives moveTo, then left
        // button down.
        if ((flags & ~MOUSEEVENTF_ABSOLUTE) != MOUSEEVENTF_MOVE)
            appendMouseEvents(events, flags & ~MOUSEEVENTF_MOVE, true, x, y, wheelDelta);
    } else {
        appendMouseEvents(events, flags, false, (flags & MOUSEEVENTF_MOVE) ? x : 0,
                          (flags & MOUSEEVENTF_MOVE) ? y : 0, wheelDelta);
    }
    return injector.sendInput(events);
}

void injectKey(InputInjector& injector, uint16_t virtualKey)
{
    sendOne(injector, InputEvent::keyDown(virtualKey));
    sendOne(injector, InputEvent::keyUp(virtualKey));
}

void injectKeyCombo(InputInjector& injector, uint16_t modifier, uint16_t key)
{
    const std::array events {InputEvent::keyDown(modifier), InputEvent::keyDown(key), InputEvent::keyUp(modifier),
                             InputEvent::keyUp(key)};
    injector.sendInput(events);
}

void pasteFromClipboard(InputInjector& injector)
{
    sendOne(injector, InputEvent::keyDown(VK_LCONTROL));
    sendOne(injector, InputEvent::keyDown(kKeyV));
    sendOne(injector, InputEvent::keyUp(kKeyV));
    sendOne(injector, InputEvent::keyUp(VK_LCONTROL));
}

int pasteTextViaClipboard(InputContext& context, const std::string& utf8)
{
    // The paste must wait for this result; sent earlier, Ctrl+V could insert whatever the
    // clipboard held before.
    if (!context.setClipboardText(utf8))
        return 0;
    pasteFromClipboard(context.injector());
    return 1;
}

void setMasterVolume(MasterVolume& masterVolume, int volume)
{
    if (volume < 0 || volume > 100)
        return;
    masterVolume.setVolume(volume);
}

void sendRemotePointer(InputContext& context, int x, int y, bool absolute, bool released, bool pressed)
{
    RemotePointer point {x, y, released, pressed};
    if (!absolute) {
        // A relative message carries only a step, so the point is read back from the injector, and
        // x and y go unused.
        auto now = context.injector().cursorPosition();
        if (!now)
            return;
        point.x = now->x;
        point.y = now->y;
    }
    context.postToMainDialog(UM_BRUSH_COMMAND, kBrushPenPoint, 0, point);
}
