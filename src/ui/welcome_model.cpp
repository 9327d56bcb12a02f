/*
 * Turns an edition id, an address or a client width into the colours, texts and rectangles that
 * the start window shows. Nothing is kept between calls, so a result depends on the arguments
 * alone. Editions are compared as exact, case-sensitive strings, and an unknown one gets the
 * default colour and no extras.
 */
#include "ui/welcome_model.h"

#include "capture/common/framed_packet.h"
#include "platform/quendra.h"
#include "platform/quendra_ui.h"

#include <json/value.h>

#include <arpa/inet.h>

#include <cstdio>

namespace {

struct EditionLook {
    const char* edition;
    const char* colour;
};
constexpr EditionLook kEditionLooks[] = {
    {"hwk", "#e95513"},
    {"qarl", "#59a833"},
    {"telm", "#fe7146"},
};
constexpr const char* kDefaultColour = "#4c81d1";

}  // namespace

const char* editionColourText(const std::string& edition)
{
    for (const EditionLook& look : kEditionLooks)
        if (edition == look.edition)
            return look.colour;
    return kDefaultColour;
}

QColor editionColour(const std::string& edition)
{
    return quendra::string2Color(editionColourText(edition));
}

bool editionShowsConnectionNumber(const std::string& edition)
{
    return edition == "marlo" || edition == "fennic";
}

bool editionOffersMiracast(const std::string& edition)
{
    return edition == "telm";
}

std::string connectText(uint32_t boundAddress)
{
    // With a dotted IPv4 address the text takes at most 27 characters, well within the buffer.
    char data[64];
    std::snprintf(data, sizeof data, "tcp://%s:%d", quendra::ip2string(boundAddress).c_str(), kConnectPort);
    Json::Value root(Json::objectValue);
    root["action"] = "connect";
    root["data"] = data;
    return compactJson(root);
}

std::string connectionNumber(uint32_t boundAddress)
{
    const uint32_t host = ntohl(boundAddress);  // first octet in the top byte
    const uint32_t value = (host >> 24) | ((host >> 8) & 0xFF00u) | ((host << 8) & 0xFF0000u) | (host << 24);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08X", value);
    // The zero padding guarantees eight digits, so the split after the fourth always fits.
    return std::string(digits, 4) + " " + std::string(digits + 4);
}

int scaledLength(double length, double scale)
{
    // 14 at scale 1.25 is 17.5 and gives 17.
    return static_cast<int>(length * scale);
}

WelcomeLayout welcomeLayout(int clientWidth, double scale, bool helpAvailable)
{
    const int side = scaledLength(16, scale);
    const int top = scaledLength(24, scale);
    WelcomeLayout layout;
    // Buttons are placed from right to left, each from its neighbour's x. At width 440, scale 1
    // and with help, close is at 404, help at 376, settings at 346 and miracast at 316; without
    // help, settings moves to 374 and miracast to 344.
    layout.close = QRect(clientWidth - scaledLength(20 + 16, scale), top, side, side);
    const int helpX = helpAvailable ? layout.close.x() - scaledLength(12 + 16, scale) : layout.close.x();
    layout.help = QRect(helpX, top, side, side);
    layout.settings = QRect(helpX - scaledLength(14 + 16, scale), top, side, side);
    layout.miracast = QRect(layout.settings.x() - scaledLength(14 + 16, scale), top, side, side);
    layout.qr = QRect(scaledLength(104, scale), scaledLength(107, scale), scaledLength(234, scale),
                      scaledLength(234, scale));
    return layout;
}

std::string hostedNetworkNotice(const std::string& format, const std::string& ssid, const std::string& key)
{
    std::string text;
    size_t from = 0;
    int replaced = 0;
    // The search runs over `format` only, so a "%s" inside the SSID is not replaced in turn. With
    // fewer than two placeholders the leftover value is dropped; a third placeholder stays as
    // text.
    while (replaced < 2) {
        const size_t at = format.find("%s", from);
        if (at == std::string::npos)
            break;
        text.append(format, from, at - from);
        text += replaced == 0 ? ssid : key;
        from = at + 2;
        ++replaced;
    }
    text.append(format, from, std::string::npos);
    return text;
}
