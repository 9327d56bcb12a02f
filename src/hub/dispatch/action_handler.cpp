#include "hub/dispatch/action_handler.h"

#include "hub/dispatch/pending_handlers.h"

ActionHandler::ActionHandler() = default;

ActionHandler::~ActionHandler() { pending_handlers::stopRecorder(); }

void ActionHandler::stopClientActivity()
{
    {
        MyMutexLocker lock(livePushLock);
        if (livePushHandle != 0)
            pending_handlers::removeLivePushConsumer(livePushHandle);
        livePushHandle = 0;
        livePushCount = 0;
    }
    pending_handlers::closeReceivedFiles();
    pending_handlers::stopRecorder();
    pending_handlers::stopClientAudio();
}
