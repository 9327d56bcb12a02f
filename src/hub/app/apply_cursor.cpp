/*
 * Maps a stored cursor setting to one of eight program files, a configured file or the theme's own
 * cursors.
 */
#include "hub/app/apply_cursor.h"

#include "platform/logger.h"
#include "hub/app/profile.h"
#include "platform/system_cursor.h"

#include <string>

void applyCursor(CursorChoice which)
{
    const int choice = static_cast<int>(which);
    // Relative to the current folder, which is the program folder.
    static const char* const kFiles[] = {"cursor/0.cur", "cursor/1.ani", "cursor/2.cur", "cursor/3.ani",
                                         "cursor/4.cur", "cursor/5.ani", "cursor/6.ani", "cursor/7.ani"};
    logout("applyCursor %d", choice);
    // Keeps the index within kFiles, whose entries are in setting order: 3 picks cursor/3.ani.
    // Values 8 and 9 upwards are handled below; a negative one matches no branch.
    if (choice >= 0 && choice <= 7) {
        applySystemArrowCursor(kFiles[choice]);
    } else if (which == CursorChoice::settingsFile) {
        std::string path = profile::getString("SET", "CURSOR_PATH");
        if (!path.empty())
            applySystemArrowCursor(path);
    } else if (choice >= static_cast<int>(CursorChoice::systemCursors)) {
        restoreSystemCursors();
    }
}
