#pragma once
// RemoteFileLink: the custom input of a file that stays on the phone. The
// demuxer's read and seek callbacks turn into "MsgMediaPlayer" requests to
// the connection that opened the file (action 1: read "bytes" from the
// current position; action 4: seek to "offset" with "whence") and wait for
// that connection's answers (action 2 with the bytes as payload, action 5
// with the new "offset"), matched by the open's session.
//
// An empty data answer is the end of the file: the read returns it at once.
// A read that starts at the announced size is the end of the file without a
// request (the position is counted from the bytes read and the seek
// answers).
//
// Safe form of the exchange: requests go to the opener only and answers are
// taken only from it. Before each request the chunk and both events are
// cleared, so an answer that came late for an earlier request cannot feed
// this one; one that arrives after the new request went out still can (the
// protocol has no request number to tell them apart).
//
// Threads: begin/end on the UI thread while no callback runs; the callbacks
// on the demuxer's thread (the UI thread during the open, the read thread
// after it), one at a time; the answers on the opener's receive thread;
// abort and clientRemoved from any thread. Waits poll every 20 ms and end
// at once on abort.
#include "capture/common/my_buffer.h"

#include <json/value.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// An auto-reset event: set() wakes one waiter, whose successful wait
// clears it again. abort() wakes every waiter for good (until reset()).
class RemoteReplyEvent {
public:
    void set();
    void clear();
    // True when set within `ms`; false on time-out or abort.
    bool waitFor(int ms);
    void abort();
    // Clears both the signal and the abort.
    void reset();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool signalled_ = false;
    bool aborted_ = false;
};

struct RemoteLinkOptions {
    // The reply time-out in the clock's unit (milliseconds).
    int64_t timeout = 6000;
    // The clock of the time-out; the utility library's second clock by default.
    std::function<int64_t()> clock;
    int pollMs = 20;
};

class RemoteFileLink {
public:
    // Sends one "MsgMediaPlayer" to the opening connection (any thread).
    using Send = std::function<void(int64_t connection, const Json::Value& message)>;
    static constexpr int kIoBufferBytes = 65536;
    // The demuxer's size query (AVSEEK_SIZE).
    static constexpr int kSizeQuery = 0x10000;

    explicit RemoteFileLink(RemoteLinkOptions options = {});

    // A new open: the session and size of the open record, the connection
    // that sent it. The link accepts answers from now on.
    void begin(int64_t session, int64_t fileSize, int64_t opener, Send send);
    // No answer is taken any more; every wait ends. Idempotent.
    void end();
    // Ends the pending and every later wait (closing); answers are dropped.
    void abort();
    // True when `connection` was the opener: from now on reads are end of
    // file and seeks errors, without waiting for a time-out.
    bool clientRemoved(int64_t connection);
    bool openerGone() const { return openerGone_.load(); }
    // From now on a wait also fails once `ms` more have passed on the link's
    // clock (0: no such limit); bounds the open, which runs on the UI thread.
    void limitWaits(int64_t ms);

    // The demuxer's callbacks: a byte count, AVERROR_EOF, or AVERROR(EIO).
    int remoteRead(uint8_t* buffer, int size);
    int64_t remoteSeek(int64_t offset, int whence);
    // The answers (the opener's receive thread).
    void onRemoteData(const void* data, int length, int64_t session, int64_t from);
    void onRemoteSeekResult(int64_t offset, int64_t session, int64_t from);

    // Waits for `event` until it is set (true), the link is aborted or its
    // opener gone (false), or the time-out or the deadline passes (false,
    // "timeout" logged for the time-out).
    bool waitRemoteReply(RemoteReplyEvent& event);

    // Callbacks in the demuxer's form; `opaque` is the link.
    static int readCallback(void* opaque, uint8_t* buffer, int size);
    static int64_t seekCallback(void* opaque, int64_t offset, int whence);

    int64_t session() const { return session_.load(); }

private:
    bool accepting(int64_t session, int64_t from) const;
    int64_t now() const;
    // Clears the chunk and both events, then sends the request.
    void request(const Json::Value& message);

    const RemoteLinkOptions options_;
    std::atomic<bool> active_{false};
    std::atomic<bool> openerGone_{false};
    std::atomic<int64_t> session_{0};
    std::atomic<int64_t> opener_{-1};
    std::atomic<int64_t> deadline_{0};
    int64_t fileSize_ = 0; // demuxer thread only after begin
    int64_t position_ = 0; // demuxer thread only after begin: where the next read starts
    Send send_;            // set by begin before any callback

    RemoteReplyEvent dataEvent_;
    RemoteReplyEvent seekEvent_;
    std::mutex chunkLock_;
    MyBuffer chunk_; // guarded by chunkLock_: the last data answer
    std::atomic<int64_t> seekAnswer_{0};
};
