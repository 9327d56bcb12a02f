#include "hub/app/restart.h"

#include "platform/logger.h"
#include "platform/quendra.h"
#include "platform/spawn.h"

bool requestRestartByProcessManager()
{
    const std::string dir = quendra::getAppDir();
    SpawnRequest request;
    request.program = dir + "/Orvento";
    request.arguments = {"-run"};
    request.workingFolder = dir;
    // It waits for this program to end, then starts it again.
    request.lifetime = ChildLifetime::outlivesUs;
    if (spawnProcess(request))  // not waited for: the handle is only closed
        return true;
    logout("process manager missing: the program restarts itself after shutdown");
    return false;
}
