#pragma once
// The owner of the client-driven activities: the live push on the message
// connection, the lesson recorder, the files being received and the client
// audio player. One per program, created after the message server and
// before it starts; deleted after the server is gone.
//
// Threads: client receive threads and the server's keep-alive thread call
// it at once; each activity has its own lock, never two held together.
#include "capture/common/my_mutex.h"

#include <cstdint>
#include <map>
#include <memory>

class ActionHandler {
public:
    ActionHandler();
    ~ActionHandler();
    ActionHandler(const ActionHandler&) = delete;
    ActionHandler& operator=(const ActionHandler&) = delete;

    // Ends the live push, the file receptions, the recording and the client
    // audio. The handler stays usable afterwards.
    void stopClientActivity();

    // Live push on the message connection.
    MyMutex livePushLock;
    int64_t livePushHandle = 0;  // consumer handle of the screen encoder, 0 when none
    int32_t livePushCount = 0;   // starts not yet matched by a stop
};
