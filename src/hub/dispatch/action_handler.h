#pragma once
// The owner of the client-driven activities: the live push on the message
// connection, the lesson recorder, the client audio player (the services
// themselves are the application's components), the files being received
// and the registered connections they belong to. One per program, created
// after the message server and before it starts; deleted after the server
// is gone.
//
// Threads: client receive threads, the server's keep-alive thread and the
// file deadline thread call it at once; each activity has its own lock,
// never two held together.
#include "capture/common/my_mutex.h"
#include "hub/net/rate_window.h"
#include "hub/net/server_event.h"
#include "hub/net/share_limits.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace components {
class ClientAudioPlayer;
class Recorder;
class ScreenEncodeService;
}  // namespace components

class FileReceiveRecord;
class FileDeadlineWatch;

// A file being received is named by its connection and the client's "fileId":
// two clients using one id write two files.
struct FileReceiveKey {
    int64_t client = 0;
    int64_t fileId = 0;
    bool operator<(const FileReceiveKey& o) const { return std::pair(client, fileId) < std::pair(o.client, o.fileId); }
};

// One entry of the file map. The record does its disk work under a lock of
// its own, so that the map's lock is never held across a disk write.
struct ReceivingFile {
    std::shared_ptr<FileReceiveRecord> record;
    uint32_t address = 0;       // the sender's peer address (network order)
    int64_t lastActiveMs = 0;   // steady clock: the begin, then the latest chunk
    bool wroteBytes = false;    // a chunk was written since the begin
    int64_t begunMs = 0;        // steady clock: the begin
    RateWindow written;         // the bytes of its chunks, steady clock
};

// The bounds of the files received at once and their deadlines. Set before
// the first begin (tests make the deadlines short).
// Shared by ShareTable's rule: at the total a begin from an address holding
// fewer files than the most represented one ends that address's least
// useful file (the slowest, then the one quiet the longest).
struct FileReceiveLimits {
    size_t perClient = kFilesPerClient;
    size_t perAddress = kFilesPerAddress;
    size_t total = kFilesTotal;
    // A file whose bytes stop for this long is ended: record, descriptor and
    // temporary go (logged).
    int64_t idleEndMs = 30000;
    // A file that wrote fewer than the floor's bytes a second over this long
    // (after as long from its begin) trickles: the first to go.
    int64_t progressWindowMs = kProgressWindowMs;
    uint64_t progressFloorBytesPerSecond = kProgressFloorBytesPerSecond;
    // Ms since the connection's last wait for room in the hub ended (0: it
    // waits now, -1: never; MessageServer::msSinceRoomWait). The hub's own
    // back-pressure is not the client's: a file's idle deadline and its
    // progress window start again from there. Null: no such waits.
    std::function<int64_t(ClientId)> msSinceRoomWait;
};

class ActionHandler {
public:
    // The services outlive the handler.
    ActionHandler(components::ScreenEncodeService& encoder, components::Recorder& recorder,
                  components::ClientAudioPlayer& audio);
    ~ActionHandler();  // stops the recorder and the file deadline thread
    ActionHandler(const ActionHandler&) = delete;
    ActionHandler& operator=(const ActionHandler&) = delete;

    // Ends the live push, the files being received, the recording and the
    // client audio. The handler stays usable afterwards.
    void stopClientActivity();

    // True while the live push is registered at the screen encoder.
    bool livePushRegistered();

    // The registered connections: from their handshake (their receive
    // thread, before their first message) until they are gone (after their
    // receive thread has ended). Files and downloads are taken only from a
    // connection listed here.
    void clientConnected(ClientId client, uint32_t peerAddress);
    // Its files and its live-push starts end; it is no longer listed.
    void clientGone(ClientId client);
    // Its peer address (network order); none when it is not listed.
    std::optional<uint32_t> peerAddressOf(ClientId client);

    components::Recorder& recorder() { return recorder_; }
    components::ClientAudioPlayer& clientAudio() { return audio_; }
    components::ScreenEncodeService& screenEncoder() { return encoder_; }
    // The file deadline thread, started at the first begin.
    FileDeadlineWatch& fileDeadlines() { return *fileDeadlines_; }

    // Live push on the message connection.
    MyMutex livePushLock;
    int64_t livePushHandle = 0;  // consumer handle of the screen encoder, 0 when none
    int32_t livePushCount = 0;   // starts not yet matched by a stop
    // The starts of each connection among livePushCount (lock); their sum
    // never passes the count.
    std::map<ClientId, int32_t> livePushStarts;
    uint64_t livePushGeneration = 0;  // the registration behind livePushHandle (lock)
    bool livePushRegistering = false;  // a start is registering outside the lock (lock)
    // The latest registration the encoder ended (kind 3, encoder thread): it
    // is written without the lock, which a stop holds while the encoder
    // delivers that kind 3.
    std::atomic<uint64_t> livePushVoided{0};
    // The latest registration whose "MsgLiveOpen" went out: its packets are
    // sent from then on (written under the lock, read by the encoder thread).
    std::atomic<uint64_t> livePushOpened{0};

    // Files being received (hub/dispatch/file_receive.h): an entry lives from
    // its begin until the transfer is finished, aborted, failed, idle past
    // its deadline or evicted, or its connection goes, or the client
    // activity ends.
    MyMutex fileLock;
    std::map<FileReceiveKey, ReceivingFile> fileReceives;  // fileLock
    std::map<ClientId, uint32_t> connections;              // the listed connections' addresses (fileLock)
    FileReceiveLimits fileLimits;

private:
    components::ScreenEncodeService& encoder_;
    components::Recorder& recorder_;
    components::ClientAudioPlayer& audio_;
    std::unique_ptr<FileDeadlineWatch> fileDeadlines_;
};
