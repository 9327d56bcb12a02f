#pragma once
// The client-message dispatcher: every message of a registered client ends
// here. The class name is looked up among the known client classes, which
// each message family registers (input, media, tools, services); the match
// reads the fields and acts. A class that matches none is logged as
// "unknown msg: %s"; a message with a wrongly typed field is logged and
// dropped while the connection stays open.
//
// Threads: the receive thread of the client that sent the message; messages
// of different clients are dispatched at once. The dispatcher itself takes
// no lock.
#include "hub/net/server_event.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ActionHandler;
class InputContext;
class MainWindowLink;
class MessageServer;
class UrlDownloads;
struct HubComponents;

// What the dispatcher reaches outside itself. Set once before the server
// starts; the pointers outlive every dispatch. A null target skips what
// would reach it.
struct DispatchTargets {
    MainWindowLink* mainWindow = nullptr;  // posted window messages, work run on the UI thread
    InputContext* input = nullptr;         // pointer, keys, text, volume, whiteboard, photo wall
    MessageServer* server = nullptr;       // replies and state messages
    HubComponents* components = nullptr;   // player, photo wall, black screen, PowerPoint, recorder
    std::atomic<int64_t>* liveVideoSender = nullptr;  // client that last opened live video, -1 none
    // Received files and URLs: the documents folder (any thread), the worker
    // pool that opens them, and the download threads. Empty or null: files
    // are not received, nothing is opened or downloaded.
    std::function<std::string()> documentsFolder;
    std::function<void(std::function<void()>)> postJob;
    UrlDownloads* downloads = nullptr;
};

// The erase record of "MsgBrush" action 4: [diameter, n, x1, y1, ... xn, yn].
using EraseRecord = std::vector<int32_t>;

// The open record of "MsgMediaPlayer" action 0.
struct RemoteOpenRecord {
    std::u16string fileName;  // at most 255 characters
    int64_t fileSize = 0;
    int64_t session = 0;
    ClientId opener = -1;     // the connection that sent the open
};

// Always true: a message that fails is dropped, the connection stays.
bool dispatchClientMessage(const std::string& className, const Json::Value& message, const char* payload,
                           int payloadLength, ClientId client, ActionHandler& handler,
                           const DispatchTargets& targets);
// A message whose frame the hub cut (ClientMessage::cut: it waited for room
// past its deadline, its payload dropped) is not carried out but answered as
// failed: a "MsgFile" chunk ends its file and the client hears the file's
// failure answer (action -1, as a check of a file that is not here, so it
// may send it again); other classes are dropped (logged). Always true.
bool answerCutClientMessage(const std::string& className, const Json::Value& message, ClientId client,
                            ActionHandler& handler, const DispatchTargets& targets);

// What the dispatcher keeps of a connection. Connected: its handshake is
// done (its receive thread, before its first message); files and downloads
// are taken from it from now on. Removed: its receive thread has ended (the
// keep-alive thread); its files being received, its downloads (waiting and
// running) and its live-push starts end.
void clientConnected(ActionHandler& handler, ClientId client, uint32_t peerAddress);
void clientRemoved(ActionHandler& handler, const DispatchTargets& targets, ClientId client);

// The gate of the slide-show start ("MsgPPT" action 0): at most one per 1000 ms.
bool acceptSlideShowStart(int64_t nowMs);
