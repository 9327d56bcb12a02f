// The start window's rules without a window: connect text, connection
// number, edition looks, button layout and the hosted-network notice.
#include "platform/quendra.h"
#include "ui/welcome_model.h"

#include <gtest/gtest.h>

namespace {

// Checks the start window's plain functions against fixed results, without creating an application
// or a window. Dotted addresses go through quendra::string2ip first, and the table tests stream
// the case into each failure. The window tests compute their own expectations with connectText,
// scaledLength and welcomeLayout, so the literal values here are what pins those functions down.
TEST(WelcomeModel, ConnectTextIsCompactSortedJsonWithItsNewline)
{
    EXPECT_EQ(connectText(quendra::string2ip("192.168.1.10")),
              "{\"action\":\"connect\",\"data\":\"tcp://192.168.1.10:37373\"}\n");
    EXPECT_EQ(connectText(quendra::string2ip("198.18.0.1")),
              "{\"action\":\"connect\",\"data\":\"tcp://198.18.0.1:37373\"}\n");
}

TEST(WelcomeModel, ConnectionNumberPutsTheFirstOctetLast)
{
    struct Case { const char* address; const char* number; };
    const Case cases[] = {
        {"192.168.1.10", "0A01 A8C0"},
        {"10.0.0.1", "0100 000A"},
        {"198.18.0.1", "0100 12C6"},
        {"255.255.255.254", "FEFF FFFF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(connectionNumber(quendra::string2ip(c.address)), c.number) << c.address;
}

TEST(WelcomeModel, EditionLooks)
{
    struct Case { const char* edition; const char* colour; bool number; bool miracast; };
    const Case cases[] = {
        {"hwk", "#e95513", false, false},  {"qarl", "#59a833", false, false},
        {"telm", "#fe7146", false, true},  {"marlo", "#4c81d1", true, false},
        {"fennic", "#4c81d1", true, false}, {"", "#4c81d1", false, false},
        {"other", "#4c81d1", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(editionColour(c.edition), QColor(c.colour)) << c.edition;
        EXPECT_EQ(editionShowsConnectionNumber(c.edition), c.number) << c.edition;
        EXPECT_EQ(editionOffersMiracast(c.edition), c.miracast) << c.edition;
    }
}

// Lengths are scaled and then cut to whole pixels: at 1.25 the code's top is 107 x 1.25 = 133.75,
// so 133, and the 30 pixel button step becomes 37 (470 to 433). Without help, the help rectangle
// shares close's x and the buttons further left move up by one place.
TEST(WelcomeModel, ButtonsLineUpFromTheCloseButton)
{
    struct Case { double scale; bool help; int close, help_, settings, miracast, top, side; QRect qr; };
    const Case cases[] = {
        {1.0, true, 404, 376, 346, 316, 24, 16, QRect(104, 107, 234, 234)},
        {1.0, false, 404, 404, 374, 344, 24, 16, QRect(104, 107, 234, 234)},
        {1.25, true, 505, 470, 433, 396, 30, 20, QRect(130, 133, 292, 292)},
        {1.25, false, 505, 505, 468, 431, 30, 20, QRect(130, 133, 292, 292)},
    };
    for (const Case& c : cases) {
        const int width = scaledLength(440, c.scale);
        const WelcomeLayout layout = welcomeLayout(width, c.scale, c.help);
        EXPECT_EQ(layout.close, QRect(c.close, c.top, c.side, c.side)) << c.scale << c.help;
        EXPECT_EQ(layout.help.x(), c.help_) << c.scale << c.help;
        EXPECT_EQ(layout.settings.x(), c.settings) << c.scale << c.help;
        EXPECT_EQ(layout.miracast.x(), c.miracast) << c.scale << c.help;
        EXPECT_EQ(layout.qr, c.qr) << c.scale << c.help;
    }
}

// Markers are filled from left to right and inserted text is not searched again: the "%s" inside
// the SSID "%s%n" survives and the key goes to the format's second marker.
TEST(WelcomeModel, NoticeTakesSsidAndKeyAsText)
{
    const std::string format = "开启虚拟AP: \"%s\", 密码: \"%s\"";
    EXPECT_EQ(hostedNetworkNotice(format, "Room-12", "90817263"), "开启虚拟AP: \"Room-12\", 密码: \"90817263\"");
    // Values are never read as formats; missing or extra markers stay harmless.
    EXPECT_EQ(hostedNetworkNotice(format, "%s%n", "k"), "开启虚拟AP: \"%s%n\", 密码: \"k\"");
    // A value without a marker is dropped, and a marker without a value stays as it is.
    EXPECT_EQ(hostedNetworkNotice("only %s", "a", "b"), "only a");
    EXPECT_EQ(hostedNetworkNotice("%s %s %s", "a", "b"), "a b %s");
}

}  // namespace
