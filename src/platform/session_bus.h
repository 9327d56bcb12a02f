#pragma once
// The D-Bus session bus of this process and of the programs it starts.
//
// A D-Bus library (libdbus under Qt, GDBus under GTK and the office) that
// finds no bus address in the environment starts a bus of its own
// ("autolaunch": dbus-launch with a dbus-daemon, kept for as long as the X
// display lives), which would outlive us and our children by far. Where
// the environment names no bus, this process and its children therefore
// get the user's bus when one listens in the runtime folder
// ($XDG_RUNTIME_DIR/bus, where those libraries would look as well), and
// otherwise an address that no library connects to: they run without a
// session bus, as the office and the desktop's openers can.
#include <string>

inline constexpr const char* kSessionBusVariable = "DBUS_SESSION_BUS_ADDRESS";

// "unix:path=$XDG_RUNTIME_DIR/bus" when that socket exists, else
// "disabled:". Any thread.
std::string sessionBusWithoutAutolaunch();

// Sets DBUS_SESSION_BUS_ADDRESS to sessionBusWithoutAutolaunch() when the
// environment names no bus (unset or empty). Main thread, before any other
// thread starts and before any library opens the bus.
void settleSessionBus();
