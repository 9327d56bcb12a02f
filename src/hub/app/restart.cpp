#include "hub/app/restart.h"

#include "platform/logger.h"
#include "platform/quendra.h"

bool requestRestartByProcessManager()
{
    const std::string dir = quendra::getAppDir();
    Handle manager = quendra::simpleShellExecute(dir + "/Orvento", dir, {"-run"}, quendra::ShowWindow::hidden);
    if (manager) {
        waitForEvent(manager, 0);  // not waited for: the handle is only closed
        return true;
    }
    logout("process manager missing: the program restarts itself after shutdown");
    return false;
}
