#include "hub/app/apply_cursor.h"

#include "platform/logger.h"
#include "hub/app/profile.h"
#include "platform/system_cursor.h"

#include <string>

void applyCursor(int choice)
{
    // Relative to the current folder, which is the program folder.
    static const char* const kFiles[] = {"cursor/0.cur", "cursor/1.ani", "cursor/2.cur", "cursor/3.ani",
                                         "cursor/4.cur", "cursor/5.ani", "cursor/6.ani", "cursor/7.ani"};
    logout("applyCursor %d", choice);
    if (choice >= 0 && choice <= 7) {
        applySystemArrowCursor(kFiles[choice]);
    } else if (choice == 8) {
        std::string path = profile::getString("SET", "CURSOR_PATH");
        if (!path.empty())
            applySystemArrowCursor(path);
    } else if (choice >= 9) {
        restoreSystemCursors();
    }
}
