#pragma once
// The reader of "MsgClientInfo", the message that registers a connection:
// its fields with the protocol's conversions, and the host named by its FTP
// address. Pure functions over the parsed message; called on a connection's
// receive thread.
#include <json/value.h>

#include <string>

struct ClientInfo {
    std::string id;
    bool admin = true;
    bool hasTag = false, hasWidth = false, hasHeight = false, hasFtpUrl = false;
    std::string tag, ftpUrl;
    int width = 0, height = 0;
};

// Reads the fields of a "MsgClientInfo" message, which must be an object (as
// the frame reader delivers it). False when a present field has a type that
// does not convert (the message is then dropped).
bool readClientInfo(const Json::Value& message, ClientInfo& info);

// The host of "ftp://user:password@host:port/": the text after the first "@"
// up to the last ":". Empty when either mark is missing or out of order.
std::string ftpHost(const std::string& url);
