#pragma once
// The C interface of libWifryn.so. Any thread may call any export; each call
// talks to NetworkManager on its own and keeps nothing between calls. After a
// 0 or null result, WifrynLastError() tells the calling thread why.
#include <wchar.h>

extern "C" {

// Deactivates and deletes the hotspot connections of the library.
void CloseWifryn();
// SSID (buffer of at least 33 characters) and device description (at least
// 256) of the first connected Wi-Fi device that is not the hotspot. 1 found.
int GetCurrentSSID(wchar_t* ssid, wchar_t* description);
// "KOVA_" and 8 digits derived from the first Wi-Fi device; "" without one.
// Valid until the calling thread's next GetDefaultSSID or QueryWifryn.
const char* GetDefaultSSID();
// Starts the hotspot. ssid: writable, at least 33 bytes; key: at least 64.
// On success both hold the SSID and key actually used. 1 started, 0 failed.
int OpenWirfyn(char* ssid, char* key);
// The hotspot state as compact JSON with a newline, or null. Valid until the
// calling thread's next GetDefaultSSID or QueryWifryn.
const char* QueryWifryn();
// The network interface that carries the active hotspot, terminated, into a
// buffer of `size` bytes. 1 found.
int GetWifrynInterface(char* iface, int size);
// The calling thread's reason for its last 0, null or empty result.
const char* WifrynLastError();

}

// For hosts that load the library by dlopen.
using WifrynCloseFn = void (*)();
using WifrynGetCurrentSsidFn = int (*)(wchar_t*, wchar_t*);
using WifrynGetDefaultSsidFn = const char* (*)();
using WifrynOpenFn = int (*)(char*, char*);
using WifrynQueryFn = const char* (*)();
using WifrynGetInterfaceFn = int (*)(char*, int);
using WifrynLastErrorFn = const char* (*)();
