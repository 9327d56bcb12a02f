// Registrations and the encoder thread's lifecycle.
#include "media/screen_encode_service.h"

#include "platform/logger.h"
#include "platform/quendra.h"

#include <algorithm>

namespace {

// The service whose encoder thread is the calling thread (its callbacks).
thread_local const ScreenEncodeService* encodingService = nullptr;

}  // namespace

ScreenEncodeService::ScreenEncodeService(ScreenPictureSource& capture, ScreenEncodeOptions options)
    : capture_(capture), options_(std::move(options))
{
}

ScreenEncodeService::~ScreenEncodeService()
{
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    stopAndJoin();
    MyMutexLocker lock(consumerLock_);
    consumers_.clear();
}

int64_t ScreenEncodeService::addConsumer(ScreenEncodeCallback callback, void* user)
{
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    bool streaming = encoderThread_ && !stop_.load();
    if (!streaming && encoderThread_)
        waitForEvent(encoderThread_, kInfiniteWait);  // a stream that is ending finishes first
    auto context = std::make_shared<_ScreenEncodeContext>();
    context->callback = callback;
    context->user = user;
    context->awaitingKeyFrame = streaming;
    {
        MyMutexLocker lock(consumerLock_);
        context->handle = ++lastHandle_;
        consumers_.push_back(context);
    }
    if (streaming)
        requestKeyFrame();
    else
        startThread();
    return context->handle;
}

void ScreenEncodeService::removeConsumer(int64_t handle)
{
    if (encodingService == this) {
        // From a callback: the thread cannot wait for itself. The last one
        // leaving ends the stream at the next tick; whoever starts or stops
        // the service next joins the thread.
        MyMutexLocker lock(consumerLock_);
        auto it = std::find_if(consumers_.begin(), consumers_.end(),
                               [handle](const auto& c) { return c->handle == handle; });
        if (it == consumers_.end())
            return;
        (*it)->removed = true;
        consumers_.erase(it);
        if (consumers_.empty())
            raiseStop();
        return;
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    {
        MyMutexLocker lock(consumerLock_);
        auto it = std::find_if(consumers_.begin(), consumers_.end(),
                               [handle](const auto& c) { return c->handle == handle; });
        if (it == consumers_.end())
            return;
        if (consumers_.size() > 1) {
            (*it)->removed = true;
            consumers_.erase(it);
            return;
        }
    }
    // The last one: it still gets kind 3 from the ending thread.
    stopAndJoin();
    MyMutexLocker lock(consumerLock_);
    consumers_.clear();
}

void ScreenEncodeService::closeAll()
{
    int64_t started = quendra::gettime2();
    {
        std::lock_guard<std::mutex> lifecycle(lifecycle_);
        stopAndJoin();
        MyMutexLocker lock(consumerLock_);
        for (auto& c : consumers_)
            c->removed = true;
        consumers_.clear();
    }
    logout("ScreenEncodeService closed: %lld", static_cast<long long>(quendra::gettime2() - started));
}

bool ScreenEncodeService::getHeader(Json::Value& out)
{
    if (stop_.load() || !ready_.load())
        return false;
    std::lock_guard<std::mutex> lock(descriptionLock_);
    if (description_.isNull())
        return false;
    out = description_;
    return true;
}

size_t ScreenEncodeService::consumerCount()
{
    MyMutexLocker lock(consumerLock_);
    return consumers_.size();
}

// Under the lifecycle mutex: a thread that ended by itself (a raised stop,
// its last consumer gone from a callback) is joined first.
void ScreenEncodeService::startThread()
{
    if (encoderThread_)
        waitForEvent(encoderThread_, kInfiniteWait);
    stop_.store(false);
    ready_.store(false);
    {
        std::lock_guard<std::mutex> lock(descriptionLock_);
        published_ = false;
    }
    encoderThread_ = ::startThread([this] { encoderThread(); }, "screen encoder: the encoder thread");
    std::unique_lock<std::mutex> lock(descriptionLock_);
    readyChanged_.wait(lock, [this] { return published_; });
}

void ScreenEncodeService::raiseStop()
{
    {
        std::lock_guard<std::mutex> lock(wakeLock_);
        stop_.store(true);
    }
    wake_.notify_all();
}

void ScreenEncodeService::requestKeyFrame()
{
    {
        std::lock_guard<std::mutex> lock(wakeLock_);
        keyFrameRequest_.store(true);
    }
    wake_.notify_all();
}

// The capture's watcher, under its picture lock.
void ScreenEncodeService::notePicture()
{
    {
        std::lock_guard<std::mutex> lock(wakeLock_);
        pictureLanded_.store(true);
    }
    wake_.notify_all();
}

void ScreenEncodeService::stopAndJoin()
{
    raiseStop();
    waitForEvent(encoderThread_, kInfiniteWait);
}

void ScreenEncodeService::waitForWork(ScreenEncodeClock& clock, ScreenEncodeClock::time_point lookAgain,
                                      ScreenEncodeClock::time_point earliest)
{
    std::unique_lock<std::mutex> lock(wakeLock_);
    clock.waitUntil(lock, wake_, lookAgain,
                    [this] { return stop_.load() || pictureLanded_.load() || keyFrameRequest_.load(); });
    clock.waitUntil(lock, wake_, earliest, [this] { return stop_.load(); });
}

void ScreenEncodeService::publish(const ScreenStreamDescription& d)
{
    std::lock_guard<std::mutex> lock(descriptionLock_);
    description_ = Json::Value(Json::objectValue);
    description_["width"] = d.width;
    description_["height"] = d.height;
    description_["frameRate"] = d.frameRate;
    description_["bitrate"] = d.bitrate;
    published_ = true;
    ready_.store(true);
    readyChanged_.notify_all();
}

// On the encoder thread, in list order. A consumer that joined a running
// stream gets nothing before a key frame, which is all it could decode from.
void ScreenEncodeService::deliver(int kind, const uint8_t* data, int size, bool keyFrame)
{
    MyMutexLocker lock(consumerLock_);
    // A copy: a callback may take its own registration off the list.
    std::vector<std::shared_ptr<_ScreenEncodeContext>> listed = consumers_;
    for (const auto& c : listed) {
        if (c->removed || !c->callback)
            continue;
        if (kind == kScreenEncodePacket) {
            if (c->awaitingKeyFrame && !keyFrame)
                continue;
            c->awaitingKeyFrame = false;
        }
        c->callback(kind, reinterpret_cast<const char*>(data), size, keyFrame, c->user);
    }
}

void ScreenEncodeService::encoderThread()
{
    encodingService = this;
    int running = ++threadsRunning_;
    ++threadsStarted_;
    int most = mostThreadsAtOnce_.load();
    while (running > most && !mostThreadsAtOnce_.compare_exchange_weak(most, running)) {
    }
    try {
        runEncoder();
    } catch (const std::exception& e) {
        logout("ScreenEncodeService: encoder thread ended: %s", e.what());
    }
    {
        // Kind 3 has voided every handle still listed.
        MyMutexLocker lock(consumerLock_);
        for (auto& c : consumers_)
            c->removed = true;
        consumers_.clear();
    }
    bool published = false;
    {
        std::lock_guard<std::mutex> lock(descriptionLock_);
        published = published_;
    }
    if (!published)
        publish({});  // never leave addConsumer waiting
    ready_.store(false);
    {
        std::lock_guard<std::mutex> lock(descriptionLock_);
        description_ = Json::Value();
    }
    --threadsRunning_;
    encodingService = nullptr;
}
