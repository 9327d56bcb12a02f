#pragma once
// The desktop's arrow cursor as the settings choose it (SET "CURSOR").
// A file that does not load leaves the cursor unchanged. Any thread.

enum class CursorChoice : int {
    programFile0 = 0,   // 0-7: the program folder's cursor files
    programFile7 = 7,
    settingsFile = 8,   // the file of SET "CURSOR_PATH"; nothing when empty
    systemCursors = 9,  // 9 and above: the cursor theme's own arrow
};

void applyCursor(CursorChoice choice);
// A stored setting; any value maps as above (negative ones do nothing).
inline void applyCursor(int setting) { applyCursor(static_cast<CursorChoice>(setting)); }
