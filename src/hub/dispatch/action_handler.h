#pragma once
// The owner of the client-driven activities: the live push on the message
// connection, the lesson recorder and the client audio player (the
// services themselves are the application's components). One per program,
// created after the message server and before it starts; deleted after the
// server is gone.
//
// Threads: client receive threads and the server's keep-alive thread call
// it at once; each activity has its own lock, never two held together.
#include "capture/common/my_mutex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace components {
class ClientAudioPlayer;
class Recorder;
class ScreenEncodeService;
}  // namespace components

class FileReceiveRecord;

// A file being received is named by its connection and the client's "fileId":
// two clients using one id write two files.
struct FileReceiveKey {
    int64_t client = 0;
    int64_t fileId = 0;
    bool operator<(const FileReceiveKey& o) const { return std::pair(client, fileId) < std::pair(o.client, o.fileId); }
};

class ActionHandler {
public:
    // The services outlive the handler.
    ActionHandler(components::ScreenEncodeService& encoder, components::Recorder& recorder,
                  components::ClientAudioPlayer& audio);
    ~ActionHandler();  // stops the recorder
    ActionHandler(const ActionHandler&) = delete;
    ActionHandler& operator=(const ActionHandler&) = delete;

    // Ends the live push, the files being received, the recording and the
    // client audio. The handler stays usable afterwards.
    void stopClientActivity();

    // True while the live push is registered at the screen encoder.
    bool livePushRegistered();

    components::Recorder& recorder() { return recorder_; }
    components::ClientAudioPlayer& clientAudio() { return audio_; }
    components::ScreenEncodeService& screenEncoder() { return encoder_; }

    // Live push on the message connection.
    MyMutex livePushLock;
    int64_t livePushHandle = 0;  // consumer handle of the screen encoder, 0 when none
    int32_t livePushCount = 0;   // starts not yet matched by a stop
    uint64_t livePushGeneration = 0;  // the registration behind livePushHandle (lock)
    bool livePushRegistering = false;  // a start is registering outside the lock (lock)
    // The latest registration the encoder ended (kind 3, encoder thread): it
    // is written without the lock, which a stop holds while the encoder
    // delivers that kind 3.
    std::atomic<uint64_t> livePushVoided{0};
    // The latest registration whose "MsgLiveOpen" went out: its packets are
    // sent from then on (written under the lock, read by the encoder thread).
    std::atomic<uint64_t> livePushOpened{0};

    // Files being received (hub/dispatch/file_receive.h): a record lives from
    // its begin until the transfer is finished, aborted or failed, or its
    // connection goes, or the client activity ends.
    MyMutex fileLock;
    std::map<FileReceiveKey, std::unique_ptr<FileReceiveRecord>> fileReceives;  // fileLock
    // The connections whose files were last closed for their leaving, newest
    // at nextGoneFileClient - 1 (fileLock): a begin that their receive thread
    // was still dispatching then is refused.
    std::array<int64_t, 8> goneFileClients{};
    size_t nextGoneFileClient = 0;

private:
    components::ScreenEncodeService& encoder_;
    components::Recorder& recorder_;
    components::ClientAudioPlayer& audio_;
};
