#include "hub/app/server_events.h"

#include "platform/logger.h"
#include "hub/app/main_dialog.h"
#include "hub/net/message_server.h"
#include "hub/app/pending_windows.h"
#include "hub/app/profile.h"
#include "platform/quendra.h"
#include "hub/app/quorvane3_app.h"
#include "hub/dispatch/action_handler.h"
#include "hub/app/apply_cursor.h"
#include "hub/dispatch/client_dispatcher.h"
#include "platform/window_message.h"

int onServerEvent(MessageServer& server, ClientId client, const char* peerAddress, const std::string& className,
                  const Json::Value& message, const char* payload, int payloadLength, int eventType, void* user)
{
    QObject* dialog = CQuorvane3Dlg::instance();
    CQuorvane3App* app = theApp();
    switch (eventType) {
    case kServerEventMessage:
        if (user && app)
            dispatchClientMessage(className, message, payload, payloadLength, client,
                                  *static_cast<ActionHandler*>(user), app->dispatchTargets);
        break;
    case kServerEventConnected: {
        pending::settingsCloseIfOpen();
        if (profile::getInt("SET", "SHOW_CURSOR") != 0)
            applyCursor(profile::getInt("SET", "CURSOR"));
        uint32_t address = peerAddress ? quendra::string2ip(peerAddress) : 0;
        postWindowMessage(dialog, UM_CLIENT_EVENT, server.isControllingClient(client) ? 1 : 2,
                          static_cast<intptr_t>(address));
        if (auto* handler = static_cast<ActionHandler*>(user)) {
            MyMutexLocker lock(handler->livePushLock);
            if (handler->livePushHandle != 0)
                pending::screenEncodeRequestKeyFrame();
        }
        break;
    }
    case kServerEventRemoved:
        if (server.isControllingClient(client)) {
            postWindowMessage(dialog, UM_CLIENT_EVENT, 0, 0);
            postWindowMessage(dialog, UM_CLOSE_PLAYER);
            postWindowMessage(dialog, UM_DRAWING_BOARD, 2, 0);
            postWindowMessage(dialog, UM_SPOT_COMMAND, 0, 0);
            postWindowMessage(dialog, UM_BRUSH_COMMAND, 0, 0);
            if (user)
                static_cast<ActionHandler*>(user)->stopClientActivity();
            logout("client disconnected");
            applyCursor(8);
        } else if (app && app->liveVideoSender.load() == client) {
            postWindowMessage(dialog, UM_CLOSE_PLAYER);
        }
        break;
    default:
        break;
    }
    return 0;
}
