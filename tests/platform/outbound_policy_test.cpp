// The destination rule for requests that clients name, and the trace lines
// made fit for the log.
#include "platform/curl_outbound.h"
#include "platform/outbound_policy.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// Dotted IPv4 text is tried first and goes through ipv4Address in network byte order; the rest is
// read as IPv6 straight into the sixteen bytes. Callers pass valid literals, because text that is
// neither form is not reported.
IpAddress parse(const std::string& text)
{
    IpAddress a;
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return ipv4Address(v4.s_addr);
    inet_pton(AF_INET6, text.c_str(), a.bytes);
    return a;
}

TEST(OutboundPolicy, JudgesTheAddressConnectedTo)
{
    // The loopback address is among the machine's own on purpose: its rows still expect loopback,
    // so that reason has to win over ownAddress.
    const std::vector<IpAddress> own = {parse("127.0.0.1"), parse("198.18.0.1"), parse("fd00::1")};
    // inet_addr gives network byte order, the same order as the s_addr that parse hands on.
    const uint32_t bound = inet_addr("198.18.0.1");
    const struct {
        const char* address;
        uint16_t port;
        OutboundRefusal expected;
    } cases[] = {
        {"127.0.0.1", 80, OutboundRefusal::loopback},
        {"127.255.0.9", 80, OutboundRefusal::loopback},
        {"::1", 80, OutboundRefusal::loopback},
        {"::ffff:127.0.0.1", 80, OutboundRefusal::loopback},
        {"::127.0.0.1", 80, OutboundRefusal::loopback},
        {"64:ff9b::7f00:1", 80, OutboundRefusal::loopback},
        {"0.0.0.0", 80, OutboundRefusal::unspecified},
        {"0.1.2.3", 80, OutboundRefusal::unspecified},
        {"::", 80, OutboundRefusal::unspecified},
        {"169.254.169.254", 80, OutboundRefusal::linkLocal},
        {"fe80::1", 80, OutboundRefusal::linkLocal},
        {"224.0.0.1", 80, OutboundRefusal::multicast},
        {"239.255.255.250", 1900, OutboundRefusal::multicast},
        {"255.255.255.255", 80, OutboundRefusal::multicast},
        {"ff02::1", 80, OutboundRefusal::multicast},
        {"198.18.0.1", 8631, OutboundRefusal::ownAddress},
        {"fd00::1", 27272, OutboundRefusal::ownAddress},
        {"198.18.0.1", 27272, OutboundRefusal::none},  // the documents folder's own server
        {"198.18.0.2", 80, OutboundRefusal::none},     // a phone's web server on the LAN
        {"198.18.0.2", 27272, OutboundRefusal::none},
        {"fd00::2", 80, OutboundRefusal::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(judgeDestination(parse(c.address), c.port, own, bound, 27272), c.expected) << c.address << " " << c.port;
    // Without a bound address the own server is no exception.
    EXPECT_EQ(judgeDestination(parse("198.18.0.1"), 27272, own, 0, 27272), OutboundRefusal::ownAddress);

    // A family other than IPv4 or IPv6 is refused outright, before there is an address to judge.
    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_EQ(judgeDestination(&other, sizeof other, OutboundPolicy{}), OutboundRefusal::notInternet);
    // The overload that takes a raw sockaddr must reach the same verdict from the structure's own
    // bytes; a default policy is enough to have loopback refused.
    sockaddr_in lo{};
    lo.sin_family = AF_INET;
    lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(judgeDestination(reinterpret_cast<sockaddr*>(&lo), sizeof lo, OutboundPolicy{}), OutboundRefusal::loopback);
    EXPECT_FALSE(machineAddresses().empty());  // loopback at least
}

TEST(OutboundPolicy, TraceLinesLoseCredentialsAndCookies)
{
    // Header names match in either case and keep their spelling; the whole value goes. In a
    // request line only the query is replaced, so the path and the HTTP version stay readable, and
    // in a URL only the part between "//" and "@". The last two rows hold nothing secret and must
    // come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"Authorization: Basic dXNlcjpzZWNyZXQ=", "Authorization: [removed]"},
        {"authorization: Bearer abc", "authorization: [removed]"},
        {"Proxy-Authorization: Basic eHg6eXk=", "Proxy-Authorization: [removed]"},
        {"Cookie: session=42", "Cookie: [removed]"},
        {"set-cookie: id=1; HttpOnly", "set-cookie: [removed]"},
        {"GET /a.mp4?token=abc HTTP/1.1", "GET /a.mp4?[removed] HTTP/1.1"},
        {"Server auth using Basic with user 'alice'", "Server auth using Basic with user '[removed]'"},
        {"Issue another request to this URL: 'http://u:p@198.18.0.2/x'",
         "Issue another request to this URL: 'http://[removed]@198.18.0.2/x'"},
        {"Host: 198.18.0.2:8080", "Host: 198.18.0.2:8080"},
        {"GET /plain.jpg HTTP/1.1", "GET /plain.jpg HTTP/1.1"},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(redactedTraceLine(line), expected) << line;
}

}  // namespace
