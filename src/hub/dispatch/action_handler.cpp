#include "hub/dispatch/action_handler.h"

#include "hub/components/services.h"
#include "hub/dispatch/file_receive.h"
#include "hub/dispatch/live_push.h"

ActionHandler::ActionHandler(components::ScreenEncodeService& encoder, components::Recorder& recorder,
                             components::ClientAudioPlayer& audio)
    : encoder_(encoder), recorder_(recorder), audio_(audio)
{
}

ActionHandler::~ActionHandler()
{
    recorder_.stop();
    closeAllFileReceives(*this);
}

bool ActionHandler::livePushRegistered()
{
    MyMutexLocker lock(livePushLock);
    return livePushHandle != 0;
}

void ActionHandler::stopClientActivity()
{
    closeLivePush(*this, true);
    closeAllFileReceives(*this);
    recorder_.stop();
    audio_.stop();
}
