#pragma once
// The player's settings and the kinds of text an open may name.
#include "media/media_player_live_queue.h"
#include "media/media_player_remote.h"
#include "platform/outbound_policy.h"

struct MediaPlayerOptions {
    // The pause in close() between setting "closing" and joining the
    // threads, so that a thread inside a decode notices it.
    int closeSleepMs = 200;
    // The live decoder's has-B-frames setting. 0: a picture leaves the
    // decoder with its own packet (the decoder still raises it from the
    // SPS of a stream that reorders); 1 holds each picture until the next
    // packet.
    int liveHasBFrames = 0;
    LiveQueueLimits liveQueueLimits;
    // How long an open of a file, URL or phone-held file may take (the
    // demuxer's probing included), and a network read's time-out.
    int openTimeoutMs = 10000;
    int networkReadTimeoutMs = 10000;
    // The phone-held file's reply wait (time-out and clock).
    RemoteLinkOptions remote;
    // Where a client's URL may connect to, and libcurl's trace (DBG "on").
    OutboundPolicy outbound;
    bool traceNetwork = false;
};

// Which protocols an opened text may use.
enum class MediaSource {
    clientUrl, // a client's URL: http or https only, read through libcurl with the outbound
               // rule on every connection, nested opens included (media/network_input.h)
    ownFile,   // a file this PC wrote: opened as "file:" + absolute path, "file" only
};
