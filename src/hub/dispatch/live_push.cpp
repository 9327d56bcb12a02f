#include "hub/dispatch/live_push.h"

#include "hub/components/services.h"
#include "hub/dispatch/action_handler.h"
#include "hub/net/message_server.h"
#include "platform/logger.h"

#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr auto kLivePushKeyRequestGap = std::chrono::seconds(1);

std::string liveClass(const char* shortName) { return std::string(kMessageClassPrefix) + shortName; }

void removeRegistration(ActionHandler& handler)
{
    if (handler.livePushHandle != 0)
        handler.screenEncoder().removeConsumer(handler.livePushHandle);
    handler.livePushHandle = 0;
}

}  // namespace

void openLivePush(ActionHandler& handler, MessageServer* server)
{
    components::ScreenEncodeService& encoder = handler.screenEncoder();
    MyMutexLocker lock(handler.livePushLock);
    ++handler.livePushCount;
    if (handler.livePushHandle != 0 && handler.livePushVoided.load() >= handler.livePushGeneration)
        handler.livePushHandle = 0;  // ended by the encoder (closeAll): its handle is void
    if (handler.livePushHandle == 0) {
        uint64_t generation = ++handler.livePushGeneration;
        std::atomic<uint64_t>* voided = &handler.livePushVoided;
        handler.livePushHandle = encoder.addConsumer(
            [server, generation, voided, &encoder, lastKeyRequest = std::chrono::steady_clock::time_point{}](
                int kind, const char* data, int size, bool keyFrame) mutable {
                if (kind == 2 && server) {
                    Json::Value message(Json::objectValue);
                    message["keyFrame"] = keyFrame;
                    int behind = server->broadcastLiveFrame(liveClass("MsgLiveData"), message, data, size,
                                                            keyFrame ? LiveFrameKind::keyPacket : LiveFrameKind::packet);
                    // A client that fell behind waits for a key frame; ask
                    // for one, but not more often than the encoder can bear.
                    auto now = std::chrono::steady_clock::now();
                    if (behind > 0 && now - lastKeyRequest >= kLivePushKeyRequestGap) {
                        lastKeyRequest = now;
                        encoder.requestKeyFrame();
                    }
                } else if (kind == 3) {
                    voided->store(generation);
                    if (server)
                        server->broadcastLiveFrame(liveClass("MsgLiveClose"), Json::Value(Json::objectValue), nullptr,
                                                   0, LiveFrameKind::control);
                }
            });
    }
    Json::Value header;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLivePushReadyWaitMs);
    while (handler.livePushHandle != 0 && !encoder.getHeader(header) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (handler.livePushHandle == 0 || !encoder.getHeader(header)) {
        logout("live push: encoder not ready");
        if (--handler.livePushCount <= 0) {
            handler.livePushCount = 0;
            removeRegistration(handler);
        }
        return;
    }
    if (server)
        server->broadcastLiveFrame(liveClass("MsgLiveOpen"), header, nullptr, 0, LiveFrameKind::control);
    encoder.requestKeyFrame();
}

void closeLivePush(ActionHandler& handler, bool force)
{
    MyMutexLocker lock(handler.livePushLock);
    if (force || handler.livePushCount <= 1)
        handler.livePushCount = 0;
    else
        --handler.livePushCount;
    if (handler.livePushCount == 0)
        removeRegistration(handler);
}
