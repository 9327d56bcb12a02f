#pragma once
// The one table from virtual-key codes to X keysyms, for a US layout: each
// code maps to the keysym of the key's unshifted level, so pressing the
// key's keycode gives what the code names. 0 (NoSymbol) for unknown codes.
#include <cstdint>

unsigned long keysymForVirtualKey(uint16_t virtualKey);

// The reverse: the virtual-key code of a keysym, letters in either case;
// where several codes share a keysym, the generic one (VK_SHIFT before
// VK_LSHIFT, VK_SNAPSHOT for Print). 0 for keysyms without a code.
uint16_t virtualKeyForKeysym(unsigned long keysym);
