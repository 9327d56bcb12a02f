#include "hub/app/restart.h"

#include "platform/logger.h"
#include "platform/quendra.h"
#include "hub/app/quorvane3_app.h"

void requestRestart(CQuorvane3App& app)
{
    const std::string dir = quendra::getAppDir();
    Handle manager = quendra::simpleShellExecute(dir + "/Orvento", dir, {"-run"}, quendra::ShowWindow::hidden);
    if (manager) {
        waitForEvent(manager, 0);  // not waited for: the handle is only closed
        return;
    }
    logout("process manager missing: the program restarts itself after shutdown");
    app.restartAfterShutdown = true;
}
