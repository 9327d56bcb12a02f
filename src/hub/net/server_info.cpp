// The frames the message server writes: packMessage and "MsgServerInfo".
#include "hub/net/message_server.h"

#include "capture/common/framed_packet.h"
#include "version/program_version.h"

#include <arpa/inet.h>
#include <cstdio>
#include <exception>
#include <netinet/in.h>

namespace {

constexpr int kVersionCode = 20161207;
constexpr int kFtpPort = 17171;
constexpr int kHttpPort = 27272;

}  // namespace

std::shared_ptr<MyBuffer> MessageServer::packMessage(const std::string& className, const Json::Value& message,
                                                     const void* payload, int payloadLength)
{
    // A null message passes because jsoncpp turns a null value into an object when its first
    // member is set, so it goes out with "dataLength" alone.
    if (!message.isObject() && !message.isNull())
        return nullptr;  // only objects carry "dataLength"
    try {
        Json::Value header(Json::objectValue);
        header["className"] = className;
        Json::Value copy = message;
        // Set on a copy, since the caller's message is const; a "dataLength" already in the
        // message is overwritten by the real payload length.
        copy["dataLength"] = static_cast<Json::Int64>(payloadLength);
        // The message is serialized to text first and stored as a string, so a reader has to parse
        // "msgJson" a second time.
        header["msgJson"] = compactJson(copy);
        return buildFrame(compactJson(header), payload, payloadLength);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void MessageServer::setServerName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(nameLock_);
    serverName_ = name;
}

std::string MessageServer::serverName() const
{
    // The lock covers the copy into the return value, so a concurrent setServerName cannot change
    // the string while it is read.
    std::lock_guard<std::mutex> lock(nameLock_);
    return serverName_;
}

Json::Value MessageServer::fillServerInfo()
{
    return buildServerInfo({serverName(), screenSize_, !(busy_ || hasControllingClient())});
}

std::shared_ptr<MyBuffer> MessageServer::serverInfoFrame()
{
    // One snapshot is both compared and built from, so the cached frame and serverInfoState_
    // describe the same moment even if the name or busy state changes meanwhile. The frame is
    // rebuilt when the snapshot differs; a caller still holding the previous one keeps it alive
    // through its shared_ptr.
    ServerInfoState now {serverName(), screenSize_, !(busy_ || hasControllingClient())};
    if (!serverInfoFrame_ || !(now == serverInfoState_)) {
        serverInfoFrame_ = packMessage(std::string(kMessageClassPrefix) + "MsgServerInfo", buildServerInfo(now),
                                       nullptr, 0);
        serverInfoState_ = std::move(now);
    }
    return serverInfoFrame_;
}

Json::Value MessageServer::buildServerInfo(const ServerInfoState& state)
{
    char address[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = boundAddress_;
    inet_ntop(AF_INET, &a, address, sizeof address);
    const uint64_t size = state.screenSize;

    Json::Value info(Json::objectValue);
    info["serverId"] = static_cast<Json::Int64>(serverId_);
    info["name"] = state.name;
    info["platform"] = "pc";
    // The screen size is one 64-bit value, width in the upper half and height in the lower: (1920
    // << 32) | 1080 gives 1920 and 1080.
    info["screenWidth"] = static_cast<int>(static_cast<uint32_t>(size >> 32));
    info["screenHeight"] = static_cast<int>(static_cast<uint32_t>(size));
    info["useable"] = state.useable;
    info["versionCode"] = kVersionCode;
    info["versionName"] = kProgramVersionName;
    if (config_.classroomMode)
        info["version5x"] = true;
    info["ftpUrl"] = "ftp://ftpd:" + config_.ftpPassword + "@" + address + ":" + std::to_string(kFtpPort) + "/";
    char http[64];
    std::snprintf(http, sizeof http, "http://%s:%d/", address, kHttpPort);
    info["httpUrl"] = http;
    info["maxClients"] = config_.classroomMode ? config_.classroomClientLimit : 0;
    return info;
}
