#pragma once
// The input routines that the client messages drive: pointer and key
// injection, the clipboard paste, the master volume and the overlay's remote
// pointer. Called on clients' receive threads, several at once; each call
// returns when its input has been handed to the X server.
#include "hub/input/input_context.h"

#include <cstdint>
#include <string>

// Mouse-event flags as clients and the routines below name them.
enum MouseEventFlags : uint32_t {
    MOUSEEVENTF_MOVE = 0x0001,
    MOUSEEVENTF_LEFTDOWN = 0x0002,
    MOUSEEVENTF_LEFTUP = 0x0004,
    MOUSEEVENTF_RIGHTDOWN = 0x0008,
    MOUSEEVENTF_RIGHTUP = 0x0010,
    MOUSEEVENTF_WHEEL = 0x0800,
    MOUSEEVENTF_ABSOLUTE = 0x8000,
};

constexpr int kWheelDelta = 120;  // one wheel notch

// Virtual-key codes of the letters the routines type (a letter's code is its
// capital's ASCII code).
constexpr uint16_t kKeyC = 0x43;
constexpr uint16_t kKeyV = 0x56;
constexpr uint16_t kKeyX = 0x58;

// One mouse event. Absolute: (x, y) are primary-monitor pixels; the pointer
// moves there first, then the buttons of `flags` act there (one batch, so
// another client's input cannot come between). Relative: the motion (x, y)
// when `flags` has MOVE, then the buttons. `wheelDelta` goes with WHEEL
// (positive is up, kWheelDelta per notch).
bool injectMouse(InputInjector& injector, uint32_t flags, bool absolute, int x, int y, int wheelDelta = 0);
// Key down, then key up, as two injections.
void injectKey(InputInjector& injector, uint16_t virtualKey);
// Modifier down, key down, modifier up, key up, as one injection.
void injectKeyCombo(InputInjector& injector, uint16_t modifier, uint16_t key);
// Left Control down, V down, V up, left Control up, each its own injection.
void pasteFromClipboard(InputInjector& injector);
// Puts `utf8` on the clipboard through the UI thread, then pastes it with
// Ctrl+V. Returns 0 without pasting when the clipboard could not be set, 1
// otherwise. The text stays on the clipboard.
int pasteTextViaClipboard(InputContext& context, const std::string& utf8);
// 0..100 percent on the default output; a muted output is unmuted unless
// `volume` is 0. Values outside 0..100 are ignored. Nothing is reported.
void setMasterVolume(MasterVolume& masterVolume, int volume);
// Hands one pen point to the annotation overlay (UM_BRUSH_COMMAND wParam 4,
// the point as payload; no waiting). Absolute: (x, y) is the point.
// Relative: the point is where the pointer is now -- the caller has already
// injected the motion (x, y), so adding it again would count it twice;
// nothing is sent when the pointer position cannot be read.
void sendRemotePointer(InputContext& context, int x, int y, bool absolute, bool released, bool pressed);
