#pragma once
// The start window's rules that need no window: edition looks, the connect
// text, the connection number and where the title-band buttons go. Pure
// functions; any thread.
#include <QColor>
#include <QRect>

#include <cstdint>
#include <string>

// The message server's port that the connect text names.
constexpr int kConnectPort = 37373;

// Title band and settings-button colour of an edition (the descriptor id).
QColor editionColour(const std::string& edition);
const char* editionColourText(const std::string& edition);  // "#rrggbb"
// Editions that show the connection number line.
bool editionShowsConnectionNumber(const std::string& edition);
// The edition whose start window may offer the Miracast companion.
bool editionOffersMiracast(const std::string& edition);

// {"action":"connect","data":"tcp://<bound>:37373"} and a newline, written
// by the protocols' compact writer. `boundAddress` in network byte order.
// The basic settings page shows the same text.
std::string connectText(uint32_t boundAddress);

// The bound address as the 32-bit value whose least significant byte is
// the first octet, in 8 upper-case hex digits with a blank after the fourth:
// 192.168.1.10 gives "0A01 A8C0". `boundAddress` in network byte order.
std::string connectionNumber(uint32_t boundAddress);

// A length of the start window's design times the UI scale, truncated.
int scaledLength(double length, double scale);

// The title-band buttons and the QR control for a client width (pixels).
struct WelcomeLayout {
    QRect close;
    QRect help;       // the close button's place when help is not available
    QRect settings;
    QRect miracast;
    QRect qr;
};
WelcomeLayout welcomeLayout(int clientWidth, double scale, bool helpAvailable);

// The text of the hosted-network notice: the first "%s" of `format` is
// replaced by the SSID, the second by the key (plain text replacement: the
// format comes from a language file and is never given to printf).
std::string hostedNetworkNotice(const std::string& format, const std::string& ssid, const std::string& key);
