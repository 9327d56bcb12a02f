#pragma once
// The virtual-key code ("vk") of a local key event, as the peers that
// replay the player's "mouse-event" expect it. UI thread.
#include <cstdint>

class QKeyEvent;

// From the event's X keysym when the platform reports one (xcb), else from
// Qt's key code. 0 for keys without a code.
uint16_t virtualKeyOf(const QKeyEvent& event);
