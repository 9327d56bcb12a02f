/*
 * Runs the shutdown on the calling thread as one fixed list, mixing component stops with steps
 * supplied by the caller. The components are used without a null check, so they must all be
 * installed.
 */
#include "hub/app/shutdown_sequence.h"

#include "hub/components/hub_components.h"
#include "platform/logger.h"

namespace {
// A step left empty is skipped; calling an empty std::function would throw and cut the sequence
// short.
void run(const std::function<void()>& step)
{
    if (step)
        step();
}
}  // namespace

void runShutdownSequence(HubComponents& parts, const ShutdownSteps& steps)
{
    logout("Main Dialog End");
    parts.companions->stop();
    logout("myftp & nginx closed");
    parts.ppt->stop();
    run(steps.stopClientActivity);
    logout("actHandler cleared");
    run(steps.stopDownloads);
    parts.companions->endCompanionPrograms();
    parts.liveService->stop();
    // Encoder and recorder both take pictures from the capture service, so they end before it is
    // destroyed.
    parts.screenEncoder->shutdown();
    parts.recorder->shutdown();
    run(steps.destroyScreenCapture);
    parts.airPlay->stop();
    logout("ScreenCaptureService destroyed");
    run(steps.destroyServer);
    logout("netSrv freed");
    run(steps.destroyActionHandler);
    run(steps.endMediaNetwork);
    run(steps.restoreCursors);
    run(steps.drainWorkerPool);
    logout("threadpool freed");
    run(steps.endDownloadLibrary);
}
