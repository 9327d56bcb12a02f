/*
 * Ties the client-driven activities to the life of the connections. Stopping everything, losing
 * one connection and destroying the handler each pass this object to the live-push and
 * file-receive functions, which work on its public maps and locks. The connection map shares the
 * file lock.
 */
#include "hub/dispatch/action_handler.h"

#include "hub/components/services.h"
#include "hub/dispatch/file_receive.h"
#include "hub/dispatch/live_push.h"

ActionHandler::ActionHandler(components::ScreenEncodeService& encoder, components::Recorder& recorder,
                             components::ClientAudioPlayer& audio)
    : encoder_(encoder), recorder_(recorder), audio_(audio), fileDeadlines_(std::make_unique<FileDeadlineWatch>(*this))
{
}

ActionHandler::~ActionHandler()
{
    recorder_.stop();
    // The watch holds a reference to this handler, so it goes before the last files are closed and
    // before the maps are destroyed.
    fileDeadlines_.reset();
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

void ActionHandler::clientConnected(ClientId client, uint32_t peerAddress)
{
    MyMutexLocker lock(fileLock);
    connections[client] = peerAddress;
}

void ActionHandler::clientGone(ClientId client)
{
    closeFileReceivesOf(*this, client);
    closeLivePushOf(*this, client);
}

std::optional<uint32_t> ActionHandler::peerAddressOf(ClientId client)
{
    MyMutexLocker lock(fileLock);
    auto it = connections.find(client);
    if (it == connections.end())
        return std::nullopt;
    return it->second;
}
