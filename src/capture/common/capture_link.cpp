/*
 * Supplies what both ends of the link must agree on: per-user object names, the JSON header text
 * and its framing, and a tolerant way to read integers out of a message. A packet is built by
 * writing the header first and then framing it, and failure travels as an empty string and then a
 * null pointer instead of an exception.
 */
#include "capture/common/capture_link.h"
#include "capture/common/framed_packet.h"

#include <json/writer.h>

#include <climits>
#include <cmath>
#include <exception>
#include <unistd.h>

CaptureLinkNames defaultCaptureLinkNames()
{
    const std::string uid = std::to_string(::getuid());
    return {"/VRIX_FileMapping." + uid, "/VRIX_Mutex." + uid, kCaptureLinkPort};
}

std::string styledLinkHeader(const std::string& cmd, const Json::Value& msg)
{
    Json::Value header(Json::objectValue);
    header["cmd"] = cmd;
    header["msg"] = msg;
    try {
        return Json::writeString(Json::StreamWriterBuilder(), header);
    } catch (const std::exception&) {
        return {};  // allocation failure only
    }
}

std::shared_ptr<MyBuffer> buildLinkPacket(const std::string& cmd, const Json::Value& msg)
{
    const std::string header = styledLinkHeader(cmd, msg);
    if (header.empty())
        return nullptr;
    return buildFrame(header, nullptr, 0);
}

bool readLinkInt(const Json::Value& object, const char* key, int& out)
{
    // jsoncpp's find throws on values that are neither object nor null, so they are turned away
    // first.
    if (!object.isObject() && !object.isNull())
        return false;
    const Json::Value* v = object.find(key, key + std::char_traits<char>::length(key));
    if (v == nullptr) {
        out = 0;
        return true;
    }
    switch (v->type()) {
    case Json::nullValue:
        out = 0;
        return true;
    case Json::booleanValue:
        out = v->asBool() ? 1 : 0;
        return true;
    case Json::intValue:
    case Json::uintValue:
        if (!v->isInt())
            return false;
        out = v->asInt();
        return true;
    case Json::realValue: {
        const double d = v->asDouble();
        // Bounds are exclusive and one beyond int, because truncation follows: 2147483647.9 passes
        // and becomes 2147483647, while 2147483648.0 is refused. NaN fails both comparisons.
        if (!(d > static_cast<double>(INT_MIN) - 1.0 && d < static_cast<double>(INT_MAX) + 1.0))
            return false;
        out = static_cast<int>(std::trunc(d));
        return true;
    }
    default:
        return false;
    }
}
