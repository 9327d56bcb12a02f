/*
 * Turns two posted window messages into window changes and broadcasts through the dialog. A client
 * event carries its kind in wParam and the peer address in lParam; a departure puts the room back
 * to its welcome state, while an arrival records the address and sends out the current tool
 * states.
 */
#include "hub/app/room_messages.h"

#include "hub/app/crayvo_binding.h"

void RoomMessages::registerMessages(MessageRouter& router)
{
    router.add(UM_CLIENT_EVENT, [this](const WindowMessage& m) {
        onClientEvent(static_cast<int>(m.wParam()), static_cast<uint32_t>(m.lParam()));
    });
    router.add(UM_RESET_EDIT_TEXT, [this](const WindowMessage&) {
        Json::Value text;
        text["content"] = "";
        dialog_.broadcast("MsgEditText", text);
    });
}

void RoomMessages::onClientEvent(int kind, uint32_t peerAddress)
{
    // Address 0 stands for no client. This branch returns early, so a departure sends no state
    // broadcast.
    if (kind == kControllingClientGone) {
        parts_.startWindow->setClientAddress(0);
        parts_.magnifier->show(false);
        parts_.camera->showCamera(false);
        parts_.photoWall->show(false);
        parts_.startWindow->showWelcome(true);
        parts_.blackScreen->hideBlackScreen();
        parts_.ppt->closeFile();
        return;
    }
    // Reached for both kinds of arrival; only a controlling client also hides the welcome screen.
    parts_.startWindow->setClientAddress(peerAddress);
    if (kind == kControllingClientConnected)
        parts_.startWindow->showWelcome(false);
    broadcastRoomState();
}

void RoomMessages::broadcastRoomState()
{
    auto state = [](bool on) {
        Json::Value m;
        m["state"] = on ? 1 : 0;
        return m;
    };
    dialog_.broadcast("MsgDrawingBoardState", state(crayvoOpened(dialog_.whiteboard())));
    dialog_.broadcast("MsgBrushState", state(parts_.brush->isShown()));
    dialog_.broadcast("MsgSpotState", state(parts_.spotlight->isShown()));
    dialog_.broadcast("MsgGlassState", state(parts_.magnifier->isShown()));
    Json::Value photos;
    photos["action"] = 2;
    photos["isOpened"] = parts_.photoWall->isShown();
    dialog_.broadcast("MsgPhotos", photos);
}
