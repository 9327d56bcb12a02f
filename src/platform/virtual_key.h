#pragma once
// Virtual-key codes: the key numbers clients send ("keyCode" of the extended
// key message) and the input routines use. The X11 injector turns each into
// a keysym through one table (linux/virtual_key_table.cpp); letters are
// 0x41..0x5A and digits 0x30..0x39 as their ASCII capitals.
#include <cstdint>

enum VirtualKey : uint16_t {
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_ADD = 0x6B,
    VK_SUBTRACT = 0x6D,
    VK_F4 = 0x73,
    VK_F5 = 0x74,
    VK_LCONTROL = 0xA2,
    VK_VOLUME_DOWN = 0xAE,
    VK_VOLUME_UP = 0xAF,
};
