#pragma once
// The tool windows' messages of the main dialog: the annotation overlay and
// the spotlight exclude each other, and the magnifier hides the spotlight
// when it shows; the camera takes its next device. UI thread.
#include "hub/dispatch/main_window_link.h"
#include "hub/app/message_router.h"
#include "hub/components/hub_components.h"

class ToolMessages {
public:
    ToolMessages(HubComponents& components, MainWindowLink& link) : parts_(components), link_(link) {}
    void registerMessages(MessageRouter& router);

private:
    void brushCommand(const WindowMessage& m);
    void spotCommand(const WindowMessage& m);
    void magnifier(bool show);

    HubComponents& parts_;
    MainWindowLink& link_;
};
