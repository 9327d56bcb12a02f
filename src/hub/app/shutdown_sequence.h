#pragma once
// The program's shutdown after the main dialog has ended, in its fixed
// order: companion servers, PowerPoint controller, client activity, URL
// downloads (aborted and joined), companion programs, live-stream service, screen services (the encoder,
// then the capture, which ends the capture program), AirPlay
// receiver, message server, action handler, media network layer, system
// cursors, worker pool, the download library. Components are stopped here in that order; their
// objects go with the component set after the server, whose threads reach
// them until it is gone. The steps that are not components come from the
// application. Application thread.
#include <functional>

struct HubComponents;

struct ShutdownSteps {
    std::function<void()> stopClientActivity;   // the action handler's
    std::function<void()> stopDownloads;        // abort, join; later URLs are refused
    std::function<void()> destroyScreenCapture; // after the encoder is gone
    std::function<void()> destroyServer;        // stop, join, destroy
    std::function<void()> destroyActionHandler;
    std::function<void()> endMediaNetwork;
    std::function<void()> restoreCursors;
    std::function<void()> drainWorkerPool;      // wait idle, join, destroy
    std::function<void()> endDownloadLibrary;   // after every download and job
};

void runShutdownSequence(HubComponents& components, const ShutdownSteps& steps);
