#pragma once
// The room's state on the main dialog: what a client joining or the
// controlling client leaving does to the windows, the five state broadcasts
// every newcomer gets, and the reset of the edit text. UI thread.
#include "hub/app/dialog_services.h"
#include "hub/app/message_router.h"
#include "hub/components/hub_components.h"

// wParam of UM_CLIENT_EVENT.
enum ClientEventKind : int {
    kControllingClientGone = 0,
    kControllingClientConnected = 1,
    kOtherClientConnected = 2,
};

class RoomMessages {
public:
    RoomMessages(HubComponents& components, DialogServices& dialog) : parts_(components), dialog_(dialog) {}
    void registerMessages(MessageRouter& router);

private:
    void onClientEvent(int kind, uint32_t peerAddress);
    void broadcastRoomState();

    HubComponents& parts_;
    DialogServices& dialog_;
};
