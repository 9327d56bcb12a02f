/*
 * A demuxer callback that cannot answer locally sends one JSON request and blocks in
 * waitRemoteReply() until the receiving side stores an answer and signals the matching event.
 * Bytes travel through chunk_ under its lock, a seek's answer through an atomic. begin() has to
 * run before the callbacks; after it, active_ and openerGone_ decide whether answers are taken and
 * waits go on.
 */
#include "media/media_player_remote.h"

#include "platform/logger.h"
#include "platform/quendra.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>

void RemoteReplyEvent::set()
{
    {
        // The flag changes under the lock, so a waiter cannot miss it between testing the
        // condition and going to sleep.
        std::lock_guard<std::mutex> locker(lock_);
        signalled_ = true;
    }
    changed_.notify_all();
}

void RemoteReplyEvent::clear()
{
    std::lock_guard<std::mutex> locker(lock_);
    signalled_ = false;
}

bool RemoteReplyEvent::waitFor(int ms)
{
    std::unique_lock<std::mutex> locker(lock_);
    changed_.wait_for(locker, std::chrono::milliseconds(ms), [this] { return signalled_ || aborted_; });
    // An abort outranks a signal: with both set the wait fails and the signal is left in place.
    if (aborted_ || !signalled_)
        return false;
    signalled_ = false;
    return true;
}

void RemoteReplyEvent::abort()
{
    {
        std::lock_guard<std::mutex> locker(lock_);
        aborted_ = true;
    }
    changed_.notify_all();
}

void RemoteReplyEvent::reset()
{
    std::lock_guard<std::mutex> locker(lock_);
    signalled_ = false;
    aborted_ = false;
}

RemoteFileLink::RemoteFileLink(RemoteLinkOptions options) : options_(std::move(options)) {}

void RemoteFileLink::begin(int64_t session, int64_t fileSize, int64_t opener, Send send)
{
    session_.store(session);
    fileSize_ = fileSize;
    position_ = 0;
    opener_.store(opener);
    send_ = std::move(send);
    deadline_.store(0);
    openerGone_.store(false);
    dataEvent_.reset();
    seekEvent_.reset();
    {
        std::lock_guard<std::mutex> locker(chunkLock_);
        chunk_.resetBuffer();
    }
    // Set last, so accepting() refuses answers until the events, the chunk and the position belong
    // to the new session.
    active_.store(true);
}

void RemoteFileLink::end()
{
    abort();
    opener_.store(-1);
}

void RemoteFileLink::abort()
{
    // Cleared before the events wake anyone: the woken wait loops back to its check of active_ and
    // must find it false.
    active_.store(false);
    dataEvent_.abort();
    seekEvent_.abort();
}

bool RemoteFileLink::clientRemoved(int64_t connection)
{
    // Negative ids are refused because -1 is what opener_ holds while no connection owns the link.
    if (connection < 0 || connection != opener_.load() || !active_.load())
        return false;
    openerGone_.store(true);
    dataEvent_.abort();
    seekEvent_.abort();
    return true;
}

bool RemoteFileLink::accepting(int64_t session, int64_t from) const
{
    return active_.load() && !openerGone_.load() && session == session_.load() && from == opener_.load();
}

void RemoteFileLink::request(const Json::Value& message)
{
    {
        std::lock_guard<std::mutex> locker(chunkLock_);
        chunk_.resetBuffer();
    }
    // Clearing comes before sending, since an answer may arrive before send_ returns and would
    // otherwise be wiped. clear() keeps an abort in force, so a closing link still fails its wait.
    dataEvent_.clear();
    seekEvent_.clear();
    if (send_)
        send_(opener_.load(), message);
}

int RemoteFileLink::remoteRead(uint8_t* buffer, int size)
{
    if (!active_.load() || openerGone_.load() || size <= 0)
        return AVERROR_EOF;
    // A size of 0 or less gives no end to compare with, so such a file is read until an empty
    // answer.
    if (fileSize_ > 0 && position_ >= fileSize_)
        return AVERROR_EOF;
    Json::Value message(Json::objectValue);
    message["action"] = 1;
    message["bytes"] = size;
    message["session"] = static_cast<Json::Int64>(session_.load());
    request(message);
    if (!waitRemoteReply(dataEvent_))
        return AVERROR_EOF;
    std::lock_guard<std::mutex> locker(chunkLock_);
    // The answer may be longer or shorter than asked; the smaller length protects `buffer`, and
    // position_ advances only by what was copied.
    const int copied = std::min(size, chunk_.getLen());
    if (copied <= 0)
        return AVERROR_EOF; // the phone's empty answer
    std::memcpy(buffer, chunk_.getBuffer(), static_cast<size_t>(copied));
    position_ += copied;
    return copied;
}

int64_t RemoteFileLink::remoteSeek(int64_t offset, int whence)
{
    if (!active_.load() || openerGone_.load())
        return AVERROR(EIO);
    // Answered from the announced size, without a request and without moving position_.
    if (whence == kSizeQuery)
        return fileSize_ >= 0 ? fileSize_ : AVERROR(EIO);
    Json::Value message(Json::objectValue);
    message["action"] = 4;
    message["offset"] = static_cast<Json::Int64>(offset);
    message["whence"] = whence;
    message["session"] = static_cast<Json::Int64>(session_.load());
    request(message);
    if (!waitRemoteReply(seekEvent_))
        return AVERROR(EIO);
    const int64_t answer = seekAnswer_.load();
    if (answer < 0)
        return AVERROR(EIO);
    // Taking the position from the answer works for any `whence`, as the offset sent need not be
    // absolute.
    position_ = answer;
    return answer;
}

void RemoteFileLink::onRemoteData(const void* data, int length, int64_t session, int64_t from)
{
    // An empty payload answers too: the end of the file.
    if (length < 0 || (length > 0 && !data) || !accepting(session, from))
        return;
    {
        std::lock_guard<std::mutex> locker(chunkLock_);
        if (length > 0)
            chunk_.fillBuffer(data, length);
        else
            chunk_.resetBuffer();
    }
    // Signalled only after the chunk is filled, so the woken read finds the bytes.
    dataEvent_.set();
}

void RemoteFileLink::onRemoteSeekResult(int64_t offset, int64_t session, int64_t from)
{
    if (!accepting(session, from))
        return;
    seekAnswer_.store(offset);
    seekEvent_.set();
}

int64_t RemoteFileLink::now() const { return options_.clock ? options_.clock() : quendra::gettime2(); }

void RemoteFileLink::limitWaits(int64_t ms) { deadline_.store(ms > 0 ? now() + ms : 0); }

bool RemoteFileLink::waitRemoteReply(RemoteReplyEvent& event)
{
    const int64_t start = now();
    for (;;) {
        if (!active_.load() || openerGone_.load())
            return false;
        // A signal is returned before the limits are looked at, so an answer caught by the last
        // poll counts even if time has run out.
        if (event.waitFor(options_.pollMs))
            return true;
        const int64_t t = now();
        // Time is measured afresh for each wait. With the defaults, a poll ending at exactly 6000
        // ms goes on and one ending at 6020 fails.
        if (t - start > options_.timeout) {
            logout("timeout");
            return false;
        }
        // This limit is a fixed moment shared by successive waits, so many short replies still add
        // up against it.
        const int64_t deadline = deadline_.load();
        if (deadline != 0 && t > deadline) {
            logout("phone file: the open took too long");
            return false;
        }
    }
}

int RemoteFileLink::readCallback(void* opaque, uint8_t* buffer, int size)
{
    return static_cast<RemoteFileLink*>(opaque)->remoteRead(buffer, size);
}

int64_t RemoteFileLink::seekCallback(void* opaque, int64_t offset, int whence)
{
    return static_cast<RemoteFileLink*>(opaque)->remoteSeek(offset, whence);
}
