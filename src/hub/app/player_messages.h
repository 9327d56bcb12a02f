#pragma once
// The media player's messages of the main dialog: open a file, a URL, live
// video or a phone-held file, close, seek, pause, and the position timer.
// Opening closes the whiteboard (and for live video and phone-held files
// hides the overlay and the spotlight) first; the player's state goes to the
// clients as "MsgMediaPlayState" and "MsgMediaPlayInfo". UI thread.
#include "hub/app/dialog_services.h"
#include "hub/app/message_router.h"
#include "hub/components/hub_components.h"

class PlayerMessages {
public:
    PlayerMessages(HubComponents& components, DialogServices& dialog) : parts_(components), dialog_(dialog) {}
    void registerMessages(MessageRouter& router);
    // Timer 100: the position while the player is open; stops itself otherwise.
    void onPositionTimer();

private:
    void openMedia(const WindowMessage& m);
    void openLiveVideo(const WindowMessage& m);
    void openRemoteFile(const WindowMessage& m);
    void setPaused(bool paused);
    void broadcastState(int state);
    void broadcastOpening();

    HubComponents& parts_;
    DialogServices& dialog_;
};
