#include "hub/dispatch/live_push.h"

#include "hub/components/services.h"
#include "hub/dispatch/action_handler.h"
#include "hub/net/message_server.h"
#include "platform/logger.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>

namespace {

constexpr auto kLivePushKeyRequestGap = std::chrono::seconds(1);

std::string liveClass(const char* shortName) { return std::string(kMessageClassPrefix) + shortName; }

// Under livePushLock: takes the registration for removal outside the lock.
int64_t takeRegistration(ActionHandler& handler)
{
    int64_t handle = handler.livePushHandle;
    handler.livePushHandle = 0;
    return handle;
}

// Under livePushLock: the connections' starts are part of the count; the
// first ones give way where stops of others took them.
void trimStarts(ActionHandler& handler)
{
    int64_t sum = 0;
    for (const auto& [client, starts] : handler.livePushStarts)
        sum += starts;
    for (auto it = handler.livePushStarts.begin(); sum > handler.livePushCount && it != handler.livePushStarts.end();) {
        const int32_t take = static_cast<int32_t>(std::min<int64_t>(it->second, sum - handler.livePushCount));
        it->second -= take;
        sum -= take;
        it = it->second == 0 ? handler.livePushStarts.erase(it) : std::next(it);
    }
}

// Under livePushLock: one start fewer for `client`, when it has one.
void dropStart(ActionHandler& handler, ClientId client)
{
    auto it = handler.livePushStarts.find(client);
    if (it != handler.livePushStarts.end() && --it->second <= 0)
        handler.livePushStarts.erase(it);
}

void removeRegistration(components::ScreenEncodeService& encoder, int64_t handle)
{
    if (handle != 0)
        encoder.removeConsumer(handle);
}

components::ScreenEncodeCallback packetCallback(ActionHandler& handler, MessageServer* server, uint64_t generation)
{
    components::ScreenEncodeService& encoder = handler.screenEncoder();
    std::atomic<uint64_t>* voided = &handler.livePushVoided;
    const std::atomic<uint64_t>* opened = &handler.livePushOpened;
    return [server, generation, voided, opened, &encoder, started = false,
            lastKeyRequest = std::chrono::steady_clock::time_point{}](int kind, const char* data, int size,
                                                                      bool keyFrame) mutable {
        if (kind == 2 && server) {
            // The encoder delivers from its registration on, before the
            // stream's description is ready: the clients get packets once
            // "MsgLiveOpen" went out, from a key frame on (asked for then).
            if (!started && (opened->load() != generation || !keyFrame))
                return;
            started = true;
            Json::Value message(Json::objectValue);
            message["keyFrame"] = keyFrame;
            int behind = server->broadcastLiveFrame(liveClass("MsgLiveData"), message, data, size,
                                                    keyFrame ? LiveFrameKind::keyPacket : LiveFrameKind::packet);
            // A client that fell behind waits for a key frame; ask for one,
            // but not more often than the encoder can bear.
            auto now = std::chrono::steady_clock::now();
            if (behind > 0 && now - lastKeyRequest >= kLivePushKeyRequestGap) {
                lastKeyRequest = now;
                encoder.requestKeyFrame();
            }
        } else if (kind == 3) {
            voided->store(generation);
            if (server)
                server->broadcastLiveFrame(liveClass("MsgLiveClose"), Json::Value(Json::objectValue), nullptr, 0,
                                           LiveFrameKind::control);
        }
    };
}

// Registers at the encoder outside livePushLock; a stop that came meanwhile
// (the count is 0 again) undoes the registration at once. Returns the
// handle that stands, 0 when none.
int64_t registerOutsideLock(ActionHandler& handler, MessageServer* server, uint64_t generation)
{
    components::ScreenEncodeService& encoder = handler.screenEncoder();
    const int64_t handle = encoder.addConsumer(packetCallback(handler, server, generation));
    int64_t undo = 0;
    {
        MyMutexLocker lock(handler.livePushLock);
        handler.livePushRegistering = false;
        if (handler.livePushCount > 0 && generation == handler.livePushGeneration)
            handler.livePushHandle = handle;
        else
            undo = handle;
    }
    removeRegistration(encoder, undo);
    return undo != 0 ? 0 : handle;
}

}  // namespace

void openLivePush(ActionHandler& handler, MessageServer* server, ClientId client)
{
    components::ScreenEncodeService& encoder = handler.screenEncoder();
    uint64_t registerAs = 0;
    {
        MyMutexLocker lock(handler.livePushLock);
        ++handler.livePushCount;
        if (client != kAllClients)
            ++handler.livePushStarts[client];
        if (handler.livePushHandle != 0 && handler.livePushVoided.load() >= handler.livePushGeneration)
            handler.livePushHandle = 0;  // ended by the encoder (closeAll): its handle is void
        if (handler.livePushHandle == 0 && !handler.livePushRegistering) {
            handler.livePushRegistering = true;
            registerAs = ++handler.livePushGeneration;
        }
    }
    // The encoder starts outside the lock: handshakes ask livePushRegistered().
    const bool registered = registerAs == 0 || registerOutsideLock(handler, server, registerAs) != 0;
    Json::Value header;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLivePushReadyWaitMs);
    while (registered && !encoder.getHeader(header) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int64_t undo = 0;
    {
        MyMutexLocker lock(handler.livePushLock);
        if (handler.livePushCount == 0)
            return;  // a stop of every start came meanwhile
        if ((handler.livePushHandle != 0 || handler.livePushRegistering) && encoder.getHeader(header)) {
            // Under the lock, so that a stop's "MsgLiveClose" comes after it.
            if (server)
                server->broadcastLiveFrame(liveClass("MsgLiveOpen"), header, nullptr, 0, LiveFrameKind::control);
            handler.livePushOpened.store(handler.livePushGeneration);
            encoder.requestKeyFrame();
            return;
        }
        dropStart(handler, client);
        if (--handler.livePushCount <= 0) {
            handler.livePushCount = 0;
            undo = takeRegistration(handler);
        }
        trimStarts(handler);
    }
    logout("live push: encoder not ready");
    removeRegistration(encoder, undo);
}

void closeLivePush(ActionHandler& handler, bool force, ClientId client)
{
    int64_t handle = 0;
    {
        MyMutexLocker lock(handler.livePushLock);
        if (force || handler.livePushCount <= 1)
            handler.livePushCount = 0;
        else
            --handler.livePushCount;
        dropStart(handler, client);
        trimStarts(handler);
        if (handler.livePushCount == 0)
            handle = takeRegistration(handler);
    }
    removeRegistration(handler.screenEncoder(), handle);
}

void closeLivePushOf(ActionHandler& handler, ClientId client)
{
    int64_t handle = 0;
    {
        MyMutexLocker lock(handler.livePushLock);
        auto it = handler.livePushStarts.find(client);
        if (it == handler.livePushStarts.end())
            return;
        handler.livePushCount = std::max(0, handler.livePushCount - it->second);
        handler.livePushStarts.erase(it);
        if (handler.livePushCount == 0)
            handle = takeRegistration(handler);
    }
    removeRegistration(handler.screenEncoder(), handle);
}
