#include "hub/net/client_info.h"

#include "hub/protocol/field_reader.h"

bool readClientInfo(const Json::Value& m, ClientInfo& info)
{
    FieldReader r(m);
    if (r.has("mac"))
        info.id = r.readString("mac");
    if (r.has("uniqueId"))
        info.id = r.readString("uniqueId");
    if (r.has("admin"))
        info.admin = r.readBool("admin");
    info.hasTag = r.has("tag");
    info.hasWidth = r.has("width");
    info.hasHeight = r.has("height");
    info.hasFtpUrl = r.has("ftpUrl");
    if (info.hasTag)
        info.tag = r.readString("tag");
    if (info.hasWidth)
        info.width = r.readInt("width");
    if (info.hasHeight)
        info.height = r.readInt("height");
    if (info.hasFtpUrl)
        info.ftpUrl = r.readString("ftpUrl");
    return r.ok();
}

std::string ftpHost(const std::string& url)
{
    const size_t at = url.find('@');
    const size_t colon = url.rfind(':');
    if (at == std::string::npos || colon == std::string::npos || at < 1 || colon <= at)
        return {};
    return url.substr(at + 1, colon - at - 1);
}
