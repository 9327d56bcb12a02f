/*
 * Runs the media player from messages and keeps the clients informed. Opening a file or a
 * phone-held file announces a state, then the duration, then starts a timer whose ticks send the
 * position. Pausing stops that timer and resuming starts it again. Live video is opened without
 * any of these announcements.
 */
#include "hub/app/player_messages.h"

#include "hub/app/crayvo_binding.h"
#include "hub/dispatch/client_dispatcher.h"
#include "platform/logger.h"

void PlayerMessages::registerMessages(MessageRouter& router)
{
    router.add(UM_OPEN_MEDIA, [this](const WindowMessage& m) { openMedia(m); });
    router.add(UM_CLOSE_PLAYER, [this](const WindowMessage&) { parts_.mediaPlayer->close(); });
    router.add(UM_SEEK_PLAYER, [this](const WindowMessage& m) {
        // A missing payload, one of another type, or a negative position leaves playback where it
        // is.
        if (const int64_t* position = payloadAs<int64_t>(m); position && *position >= 0)
            parts_.mediaPlayer->seek(*position);
    });
    router.add(UM_PAUSE_PLAYER, [this](const WindowMessage& m) { setPaused(m.wParam() != 0); });
    router.add(UM_OPEN_LIVE_VIDEO, [this](const WindowMessage& m) { openLiveVideo(m); });
    router.add(UM_OPEN_REMOTE_FILE, [this](const WindowMessage& m) { openRemoteFile(m); });
}

// States sent from here: 1 opened, 2 paused, 3 resumed, -1 could not open.
void PlayerMessages::broadcastState(int state)
{
    Json::Value m;
    m["state"] = state;
    dialog_.broadcast("MsgMediaPlayState", m);
}

void PlayerMessages::broadcastOpening()
{
    broadcastState(1);
    Json::Value info;
    info["position"] = 0;
    // Valid only after a successful open, which is why both callers open first and announce
    // afterwards.
    info["duration"] = static_cast<Json::Int64>(parts_.mediaPlayer->getDuration());
    info["canSeek"] = true;
    info["canPause"] = true;
    dialog_.broadcast("MsgMediaPlayInfo", info);
    dialog_.setTimer(kTimerPlayerPosition, 500);
}

void PlayerMessages::openMedia(const WindowMessage& m)
{
    const auto* request = payloadAs<components::MediaOpenRequest>(m);
    // Closed even when the payload turns out to be unusable, so a bad request still ends what was
    // playing.
    parts_.mediaPlayer->close();
    if (request && parts_.mediaPlayer->openPath(*request)) {
        // The whiteboard closes only once the open has succeeded; after a failure it stays as it
        // was.
        crayvoClose(dialog_.whiteboard());
        broadcastOpening();
    } else {
        broadcastState(-1);
    }
}

void PlayerMessages::openLiveVideo(const WindowMessage& m)
{
    const intptr_t w = m.wParam();
    const intptr_t l = m.lParam();
    parts_.mediaPlayer->close();
    crayvoClose(dialog_.whiteboard());
    parts_.brush->show(false);
    parts_.spotlight->show(false);
    // wParam packs height above width, 16 bits each: 0x04380780 gives 1920 by 1080. In lParam bit
    // 0 is bgra and the next two bits the codec index, so 5 means bgra with codec 2.
    const int width = static_cast<int>(w & 0xFFFF), height = static_cast<int>((w >> 16) & 0xFFFF);
    if (parts_.mediaPlayer->openLive((l & 1) != 0, width, height, static_cast<int>((l >> 1) & 3)))
        logout("live video opened (%dx%d)", width, height);
    else
        logout("open player failed");
}

void PlayerMessages::openRemoteFile(const WindowMessage& m)
{
    if (m.wParam() != 0)
        return;  // only the dispatcher posts it, always with 0
    crayvoClose(dialog_.whiteboard());
    parts_.brush->show(false);
    parts_.spotlight->show(false);
    parts_.mediaPlayer->close();
    const RemoteOpenRecord* record = payloadAs<RemoteOpenRecord>(m);
    // The whiteboard, tools and old player are already closed by now, so a failed open does not
    // bring them back. Failure is logged and no state is sent.
    if (record && parts_.mediaPlayer->openRemote(record->fileName, record->fileSize, record->session,
                                                    record->opener))
        broadcastOpening();
    else
        logout("open failed");
}

void PlayerMessages::setPaused(bool paused)
{
    // Not checked against an open player: the state is broadcast either way, and a timer started
    // for nothing is stopped by its first tick.
    parts_.mediaPlayer->setPaused(paused);
    broadcastState(paused ? 2 : 3);
    if (paused)
        dialog_.killTimer(kTimerPlayerPosition);
    else
        dialog_.setTimer(kTimerPlayerPosition, 500);
}

void PlayerMessages::onPositionTimer()
{
    // UM_CLOSE_PLAYER leaves the timer running; the next tick, within 500 ms, ends it here.
    if (!parts_.mediaPlayer->isOpen()) {
        dialog_.killTimer(kTimerPlayerPosition);
        return;
    }
    Json::Value info;
    info["position"] = static_cast<Json::Int64>(parts_.mediaPlayer->getPosition());
    dialog_.broadcast("MsgMediaPlayInfo", info);
}
