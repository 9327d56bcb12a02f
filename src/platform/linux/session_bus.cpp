/*
 * Fills in a session bus address when the environment has none: the user's bus socket if it
 * exists, otherwise a placeholder that names no bus.
 */
#include "platform/session_bus.h"

#include <cstdlib>
#include <sys/stat.h>

std::string sessionBusWithoutAutolaunch()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat s {};
        if (stat(socket.c_str(), &s) == 0 && S_ISSOCK(s.st_mode))
            return "unix:path=" + socket;
    }
    return "disabled:";
}

void settleSessionBus()
{
    // An empty variable counts as unset; any other value is left alone.
    const char* named = std::getenv(kSessionBusVariable);
    if (!named || !*named)
        setenv(kSessionBusVariable, sessionBusWithoutAutolaunch().c_str(), 1);
}
