/*
 * Reacts to connections, removals and messages on the server's threads. Window work is posted
 * through the link and handled later on the UI thread, while cursor changes, dispatching and the
 * stopping of client activity happen directly in the call.
 */
#include "hub/app/server_events.h"

#include "hub/app/apply_cursor.h"
#include "hub/dispatch/main_window_link.h"
#include "hub/app/profile.h"
#include "hub/app/room_messages.h"
#include "hub/components/hub_components.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/client_dispatcher.h"
#include "hub/protocol/tool_commands.h"
#include "platform/logger.h"

void HubServerEvents::onMessage(ClientId client, const ClientMessage& m)
{
    // A cut message takes a separate path that is handed neither payload nor length.
    if (m.cut)
        answerCutClientMessage(m.className, m.message, client, handler_, targets_);
    else
        dispatchClientMessage(m.className, m.message, m.payload, m.payloadLength, client, handler_, targets_);
}

void HubServerEvents::onConnected(ClientId client, uint32_t peerAddress, bool controlling)
{
    clientConnected(handler_, client, peerAddress);
    // Called from a server thread, this only queues the close, so the dialog may still be open
    // when the next lines run.
    parts_.settings->closeIfOpen();
    if (profile::getInt("SET", "SHOW_CURSOR") != 0)
        applyCursor(profile::getInt("SET", "CURSOR"));
    link_.post(UM_CLIENT_EVENT, controlling ? kControllingClientConnected : kOtherClientConnected,
               static_cast<intptr_t>(peerAddress));
    // A decoder that joins a running video stream cannot show a picture until it gets a key frame.
    if (handler_.livePushRegistered())
        parts_.screenEncoder->requestKeyFrame();
}

void HubServerEvents::onRemoved(ClientId client, bool controlling)
{
    // A file played from this connection's phone cannot be read any more.
    parts_.mediaPlayer->clientRemoved(client);
    // Its unfinished files, its downloads and its live-push starts go.
    clientRemoved(handler_, targets_, client);
    if (controlling) {
        link_.post(UM_CLIENT_EVENT, kControllingClientGone, 0);
        link_.post(UM_CLOSE_PLAYER);
        link_.post(UM_DRAWING_BOARD, 2, 0);
        link_.post(UM_SPOT_COMMAND, kSpotHide, 0);
        link_.post(UM_BRUSH_COMMAND, kBrushHide, 0);
        handler_.stopClientActivity();
        logout("client disconnected");
        applyCursor(CursorChoice::settingsFile);
    } else {
        // A client's own sound ends with its connection (the controlling
        // client's ends with its activity above).
        handler_.clientAudio().stopFrom(client);
        // Only the client that opened the live video closes the player by leaving: with 7 stored,
        // the removal of client 7 posts the close and that of client 5 does not. The stored -1
        // means no sender.
        if (liveVideoSender_.load() == client)
            link_.post(UM_CLOSE_PLAYER);
    }
}
