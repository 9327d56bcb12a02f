// The media player, live video and client audio messages.
#include "hub/dispatch/dispatch_family.h"

#include "hub/components/hub_components.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/file_messages.h"
#include "capture/common/clock.h"
#include "platform/logger.h"
#include "hub/dispatch/live_push.h"
#include "platform/window_message.h"

#include <atomic>

#include <QString>

namespace {

// Null when the targets carry no components or no player exists; the callers below then skip the
// player and still answer without an error.
components::MediaPlayer* player(const Dispatch& d)
{
    return d.targets.components ? d.targets.components->mediaPlayer.get() : nullptr;
}

// At most one line a second, however fast the packets come.
void logLiveDataRefused(ClientId client)
{
    // Both counters are shared by all clients, so a log line names the client whose packet
    // triggered it while its count may include packets of others.
    static std::atomic<int64_t> lastMs{0};
    static std::atomic<int> refused{0};
    ++refused;
    const int64_t now = gettime();
    int64_t last = lastMs.load();
    // Of several threads that read the same old lastMs only one wins the exchange and logs; the
    // others leave their refusals in the count for a later line. exchange(0) reads and clears in
    // one step, so no refusal is lost in between.
    if (now - last >= 1000 && lastMs.compare_exchange_strong(last, now))
        logout("MsgLiveData from client %lld ignored: not the live video sender (%d refused)",
               static_cast<long long>(client), refused.exchange(0));
}

DispatchResult msgLive(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    if (!r.ok())
        return fieldErrorOf(r);
    // Nonzero counts as one start, 0 as one stop. The stop is not forced, since force would end
    // the starts of every client.
    if (action != 0)
        openLivePush(d.handler, d.targets.server, d.client);
    else
        closeLivePush(d.handler, false, d.client);
    return std::nullopt;
}

DispatchResult msgOpenURL(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t resType = r.readInt("resType");
    std::string url = r.readString("url");
    const int32_t anim = r.has("anim") ? r.readInt("anim") : 0;
    if (!r.ok())
        return fieldErrorOf(r);
    // Type 2 is posted as a media open, 0 and 1 go to openUrlResource, the only path that uses
    // anim. Another type is ignored without an error.
    if (resType == 2)
        d.post(UM_OPEN_MEDIA, 0, 0, components::MediaOpenRequest{url, false});
    else if (resType == 0 || resType == 1)
        openUrlResource(d, url, anim);
    return std::nullopt;
}

DispatchResult msgMediaPlay(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    int64_t position = r.readInt64("position");
    if (!r.ok())
        return fieldErrorOf(r);
    // 2 and 3 post the same message with 1 and 0. position is read for each action but used by 4
    // alone; 1 and unknown values post nothing and are answered like a success.
    switch (action) {
    case 0: d.post(UM_CLOSE_PLAYER); break;
    case 2: d.post(UM_PAUSE_PLAYER, 1); break;
    case 3: d.post(UM_PAUSE_PLAYER, 0); break;
    case 4: d.post(UM_SEEK_PLAYER, 0, 0, position); break;
    default: break;
    }
    return std::nullopt;
}

DispatchResult msgLiveOpen(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t width = r.readInt("width");
    int32_t height = r.readInt("height");
    int32_t pixelFormat = r.has("pixelFormat") ? r.readInt("pixelFormat") : 0;
    int32_t codecId = r.has("codecId") ? r.readInt("codecId") : 0;
    if (!r.ok())
        return fieldErrorOf(r);
    // Width sits in the low 16 bits and height above them: 1920 x 1080 gives 0x04380780. The
    // receiver of UM_OPEN_LIVE_VIDEO has to unpack it the same way.
    const intptr_t wParam = static_cast<intptr_t>(static_cast<uint32_t>(width) + (static_cast<uint32_t>(height) << 16));
    // Bit 0 is the lowest bit of pixelFormat, bits 1 and 2 hold codecId & 3: pixelFormat 1 with
    // codecId 2 gives 5.
    const intptr_t lParam = (pixelFormat & 1) + 2 * (codecId & 3);
    // The sender's first packets follow at once; they wait for this open.
    if (components::MediaPlayer* p = player(d))
        p->expectLiveOpen(codecId & 3);
    d.post(UM_OPEN_LIVE_VIDEO, wParam, lParam);
    // From here on msgLiveData takes packets of this client alone; a later open by another client
    // takes the role over.
    if (d.targets.liveVideoSender)
        d.targets.liveVideoSender->store(d.client);
    return std::nullopt;
}

// Only the connection that opened the live video feeds it: another
// client's packets would be spliced into its pictures.
DispatchResult msgLiveData(const Dispatch& d)
{
    // Without a sender slot in the targets the check is skipped. A refused packet is counted and
    // dropped, and the client gets no error.
    if (d.targets.liveVideoSender && d.targets.liveVideoSender->load() != d.client) {
        logLiveDataRefused(d.client);
        return std::nullopt;
    }
    if (components::MediaPlayer* p = player(d))
        p->pushLivePacket(d.payload, d.payloadLength);
    return std::nullopt;
}

DispatchResult msgLiveClose(const Dispatch& d)
{
    d.post(UM_CLOSE_PLAYER);
    // -1 replaces the sender's id, so packets it still sends after the close are refused until the
    // next open.
    if (d.targets.liveVideoSender)
        d.targets.liveVideoSender->store(-1);
    return std::nullopt;
}

DispatchResult msgAudioPlayStart(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t channels = r.readInt("channels");
    int32_t sampleRate = r.readInt("sampleRate");
    if (!r.ok())
        return fieldErrorOf(r);
    // The client id is passed to start, queuePacket and stopFrom alike, which ties each packet and
    // stop to the connection it came from.
    d.handler.clientAudio().start(channels, sampleRate, d.payload, d.payloadLength, d.client);
    return std::nullopt;
}

DispatchResult msgAudioPlayData(const Dispatch& d)
{
    d.handler.clientAudio().queuePacket(d.payload, d.payloadLength, d.client);
    return std::nullopt;
}

DispatchResult msgAudioPlayStop(const Dispatch& d)
{
    d.handler.clientAudio().stopFrom(d.client);
    return std::nullopt;
}

DispatchResult msgMediaPlayer(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    std::string fileName = r.readString("fileName");
    int64_t fileSize = r.readInt64("fileSize");
    // An absent session or offset reads as 0; the two flags keep that apart from a 0 the client
    // really sent.
    bool hasSession = r.has("session");
    int64_t session = hasSession ? r.readInt64("session") : 0;
    bool hasOffset = r.has("offset");
    int64_t offset = hasOffset ? r.readInt64("offset") : 0;
    if (!r.ok())
        return fieldErrorOf(r);
    if (action == 0) {
        RemoteOpenRecord record;
        // Cut to 255 UTF-16 units, so the posted record stays small however long the client's name
        // is.
        record.fileName = QString::fromStdString(fileName).left(255).toStdU16String();
        record.fileSize = fileSize;
        record.session = session;
        record.opener = d.client;
        d.post(UM_OPEN_REMOTE_FILE, 0, 0, std::move(record));
    } else if (action == 2 && hasSession) {
        // Action 2 needs a session and action 5 an offset; without them, or with another action,
        // the message is ignored without an error. A seek result without a session is passed on as
        // session 0.
        if (components::MediaPlayer* p = player(d))
            p->onRemoteData(d.payload, d.payloadLength, session, d.client);
    } else if (action == 5 && hasOffset) {
        if (components::MediaPlayer* p = player(d))
            p->onRemoteSeekResult(offset, session, d.client);
    }
    return std::nullopt;
}

}  // namespace

// The handlers are local to this file and reached only through this table, so a new one needs its
// line here.
void addMediaMessages(DispatchTable& table)
{
    table["MsgLive"] = msgLive;
    table["MsgOpenURL"] = msgOpenURL;
    table["MsgMediaPlay"] = msgMediaPlay;
    table["MsgLiveOpen"] = msgLiveOpen;
    table["MsgLiveData"] = msgLiveData;
    table["MsgLiveClose"] = msgLiveClose;
    table["MsgAudioPlayStart"] = msgAudioPlayStart;
    table["MsgAudioPlayData"] = msgAudioPlayData;
    table["MsgAudioPlayStop"] = msgAudioPlayStop;
    table["MsgMediaPlayer"] = msgMediaPlayer;
}
