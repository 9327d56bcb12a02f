#include "hub/app/startup_steps.h"

#include "platform/logger.h"

namespace startup_steps {

namespace {
void skipped(const char* step) { logout("%s: not available in this build", step); }
}  // namespace

void configureCompanionServers(const std::string&) { skipped("companion servers"); }
void stopCompanionServers() { skipped("companion servers stop"); }
void createPptController() { skipped("PptController"); }
void destroyPptController() {}
void startLiveService() { skipped("LiveService"); }
void destroyLiveService() {}
void destroyScreenServices() {}
void startAirPlayReceiver() { skipped("AirPlay receiver"); }
void destroyAirPlayReceiver() {}
void endCompanionPrograms() { skipped("companion programs end"); }
bool isProcessRunning(const std::string&) { return false; }
void launchLumivexServer(CQuorvane3App&, const std::vector<std::string>&, int) { skipped("classroom server"); }

}  // namespace startup_steps
