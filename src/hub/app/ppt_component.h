#pragma once
// The real PowerPoint controller for HubComponents: the presentation
// controller of ui/ppt with its companion in the program folder, the message
// server for "MsgPPT" broadcasts and the profile for DOC_DIR and
// "lastClearTemp". Installed before the message server starts.
#include "hub/components/services.h"

#include <memory>

class MessageServer;

// `server` must outlive the component's stop().
std::unique_ptr<components::PptController> makeHubPptController(MessageServer& server);
