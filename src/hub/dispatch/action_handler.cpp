#include "hub/dispatch/action_handler.h"

#include "hub/components/services.h"

ActionHandler::ActionHandler(components::ScreenEncodeService& encoder, components::Recorder& recorder,
                             components::ClientAudioPlayer& audio)
    : encoder_(encoder), recorder_(recorder), audio_(audio)
{
}

ActionHandler::~ActionHandler() { recorder_.stop(); }

bool ActionHandler::livePushRegistered()
{
    MyMutexLocker lock(livePushLock);
    return livePushHandle != 0;
}

void ActionHandler::stopClientActivity()
{
    {
        MyMutexLocker lock(livePushLock);
        if (livePushHandle != 0)
            encoder_.removeConsumer(livePushHandle);
        livePushHandle = 0;
        livePushCount = 0;
    }
    recorder_.stop();
    audio_.stop();
}
