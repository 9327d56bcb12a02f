#pragma once
// The message server's event callback: a client finished its handshake (0),
// a client was removed (1), a message arrived (2). Runs on the server's
// threads; it only posts to the main window, reads settings, changes the
// cursor and stops client activity.
#include "hub/net/server_event.h"

class MessageServer;

int onServerEvent(MessageServer& server, ClientId client, const char* peerAddress, const std::string& className,
                  const Json::Value& message, const char* payload, int payloadLength, int eventType, void* user);
