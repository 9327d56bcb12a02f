#pragma once
// What the companion's source files share: its log lines and its messages.
#include <json/value.h>

namespace zentrovel {

// One line "Zentrovel: <text>" on standard error, which the controller
// hands to the program's log.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A message that holds only its "cmd".
Json::Value command(const char* cmd);

}  // namespace zentrovel
