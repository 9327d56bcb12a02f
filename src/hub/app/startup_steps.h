#pragma once
// Start-up and shutdown steps whose subsystems are not part of this build
// yet. Each is one named call in its place of the order; each does nothing
// but log that it was skipped, and reports failure where it has a result.
#include <cstdint>
#include <string>
#include <vector>

class CQuorvane3App;

namespace startup_steps {

// Companion servers that publish the documents folder (FTP and HTTP).
void configureCompanionServers(const std::string& docDir);
void stopCompanionServers();
void createPptController();
void destroyPptController();
void startLiveService();
void destroyLiveService();
void destroyScreenServices();
void startAirPlayReceiver();
void destroyAirPlayReceiver();
void endCompanionPrograms();
// The classroom server.
bool isProcessRunning(const std::string& name);
void launchLumivexServer(CQuorvane3App& app, const std::vector<std::string>& arguments, int count);

}  // namespace startup_steps
