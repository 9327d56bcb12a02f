/*
 * Turns a key event into a virtual-key code by way of an X keysym, so both sources of a key share
 * the one lookup in virtualKeyForKeysym. The keysym reported by the platform is tried first; if it
 * is absent or has no code, one is derived from Qt's key code by range or by table.
 */
#include "media/media_player_keys.h"

#include "platform/linux/virtual_key_table.h"

#include <QKeyEvent>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Qt keys outside Latin-1 and the function keys, to their keysyms.
constexpr std::array<std::pair<int, unsigned long>, 40> kQtKeys {{
    {Qt::Key_Escape, XK_Escape}, {Qt::Key_Tab, XK_Tab}, {Qt::Key_Backtab, XK_Tab},
    {Qt::Key_Backspace, XK_BackSpace}, {Qt::Key_Return, XK_Return}, {Qt::Key_Enter, XK_Return},
    {Qt::Key_Insert, XK_Insert}, {Qt::Key_Delete, XK_Delete}, {Qt::Key_Pause, XK_Pause},
    {Qt::Key_Print, XK_Print}, {Qt::Key_Clear, XK_Clear}, {Qt::Key_Home, XK_Home}, {Qt::Key_End, XK_End},
    {Qt::Key_Left, XK_Left}, {Qt::Key_Up, XK_Up}, {Qt::Key_Right, XK_Right}, {Qt::Key_Down, XK_Down},
    {Qt::Key_PageUp, XK_Prior}, {Qt::Key_PageDown, XK_Next}, {Qt::Key_Shift, XK_Shift_L},
    {Qt::Key_Control, XK_Control_L}, {Qt::Key_Meta, XK_Super_L}, {Qt::Key_Alt, XK_Alt_L},
    {Qt::Key_CapsLock, XK_Caps_Lock}, {Qt::Key_NumLock, XK_Num_Lock}, {Qt::Key_ScrollLock, XK_Scroll_Lock},
    {Qt::Key_Menu, XK_Menu}, {Qt::Key_Help, XK_Help}, {Qt::Key_Back, XF86XK_Back},
    {Qt::Key_Forward, XF86XK_Forward}, {Qt::Key_Stop, XF86XK_Stop}, {Qt::Key_Refresh, XF86XK_Refresh},
    {Qt::Key_VolumeDown, XF86XK_AudioLowerVolume}, {Qt::Key_VolumeMute, XF86XK_AudioMute},
    {Qt::Key_VolumeUp, XF86XK_AudioRaiseVolume}, {Qt::Key_MediaPlay, XF86XK_AudioPlay},
    {Qt::Key_MediaStop, XF86XK_AudioStop}, {Qt::Key_MediaPrevious, XF86XK_AudioPrev},
    {Qt::Key_MediaNext, XF86XK_AudioNext}, {Qt::Key_Sleep, XF86XK_Sleep},
}};

// Returns 0 for a key that neither range nor the table covers.
unsigned long keysymOfQtKey(int key)
{
    if (key >= Qt::Key_Space && key <= Qt::Key_ydiaeresis)
        return static_cast<unsigned long>(key); // Latin-1 keysyms are the characters
    // Both function-key ranges are contiguous, so the offset carries over: F5 becomes XK_F1 + 4.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return XK_F1 + static_cast<unsigned long>(key - Qt::Key_F1);
    auto it = std::find_if(kQtKeys.begin(), kQtKeys.end(), [key](const auto& entry) { return entry.first == key; });
    return it != kQtKeys.end() ? it->second : 0;
}

} // namespace

uint16_t virtualKeyOf(const QKeyEvent& event)
{
    // A native keysym without a code doesn't end the search; the Qt key below gets a second
    // chance.
    if (event.nativeVirtualKey() != 0) {
        if (uint16_t vk = virtualKeyForKeysym(event.nativeVirtualKey()))
            return vk;
    }
    // The keypad test has to follow this, because it replaces the Latin-1 result: keypad 5 arrives
    // as Key_5 and would otherwise stay the keysym of the main row's 5 instead of XK_KP_5.
    unsigned long keysym = keysymOfQtKey(event.key());
    // Keypad digits come as digits with the keypad modifier.
    if ((event.modifiers() & Qt::KeypadModifier) && event.key() >= Qt::Key_0 && event.key() <= Qt::Key_9)
        keysym = XK_KP_0 + static_cast<unsigned long>(event.key() - Qt::Key_0);
    return virtualKeyForKeysym(keysym);
}
