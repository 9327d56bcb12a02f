#include "platform/curl_outbound.h"

#include "platform/logger.h"

#include <algorithm>
#include <cctype>
#include <sys/socket.h>

namespace {

constexpr const char* kRemoved = "[removed]";

bool startsWithNoCase(const std::string& text, size_t at, const char* prefix)
{
    for (size_t i = 0; prefix[i]; ++i) {
        if (at + i >= text.size()
            || std::tolower(static_cast<unsigned char>(text[at + i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// "name: value" of a secret header -> "name: [removed]".
bool redactSecretHeader(std::string& line)
{
    static const char* const secret[] = {"authorization:", "proxy-authorization:", "cookie:", "set-cookie:"};
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return false;
    for (const char* name : secret) {
        if (startsWithNoCase(line, start, name)) {
            line = line.substr(0, start + std::char_traits<char>::length(name)) + " " + kRemoved;
            return true;
        }
    }
    return false;
}

// "scheme://user:password@host" -> "scheme://[removed]@host".
void redactUserInfo(std::string& line)
{
    for (size_t at = line.find("://"); at != std::string::npos; at = line.find("://", at + 3)) {
        const size_t from = at + 3;
        const size_t end = line.find_first_of("/ \t?#'\"", from);
        const size_t sign = line.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
        if (sign != std::string::npos && sign >= from && (end == std::string::npos || sign < end))
            line.replace(from, sign - from, kRemoved);
    }
}

// "GET /a?token=1 HTTP/1.1" -> "GET /a?[removed] HTTP/1.1"; "... user 'name'" -> "... user '[removed]'".
void redactQueryAndUser(std::string& line)
{
    const size_t space = line.find(' ');
    if (space != std::string::npos && line.find(" HTTP/") != std::string::npos) {
        const size_t query = line.find('?', space);
        const size_t end = line.find(' ', space + 1);
        if (query != std::string::npos && end != std::string::npos && query < end)
            line.replace(query + 1, end - query - 1, kRemoved);
    }
    const size_t user = line.find("user '");
    if (user != std::string::npos) {
        const size_t from = user + 6;
        const size_t end = line.find('\'', from);
        if (end != std::string::npos)
            line.replace(from, end - from, kRemoved);
    }
}

void logBlock(const char* mark, const char* data, size_t size)
{
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && data[end] != '\n')
            ++end;
        std::string line(data + at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            logout("curl%s %s", mark, redactedTraceLine(line).c_str());
        at = end + 1;
    }
}

int trace(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    switch (type) {
    case CURLINFO_TEXT: logBlock(":", data, size); break;
    case CURLINFO_HEADER_IN: logBlock("<", data, size); break;
    case CURLINFO_HEADER_OUT: logBlock(">", data, size); break;
    default: break;  // bodies and TLS records stay out of the log
    }
    return 0;
}

}  // namespace

std::string redactedTraceLine(const std::string& line)
{
    std::string out = line;
    if (redactSecretHeader(out))
        return out;
    redactUserInfo(out);
    redactQueryAndUser(out);
    return out;
}

curl_socket_t CurlOutboundGuard::openSocket(void* self, curlsocktype, curl_sockaddr* address)
{
    auto* guard = static_cast<CurlOutboundGuard*>(self);
    const OutboundRefusal refusal = judgeDestination(&address->addr, address->addrlen, guard->policy_);
    if (refusal != OutboundRefusal::none) {
        IpAddress a;
        uint16_t port = 0;
        const std::string where = ipAddressOf(&address->addr, address->addrlen, a, port)
                                      ? ipAddressText(a) + " port " + std::to_string(port)
                                      : std::string("?");
        guard->refusal_ = std::string(refusalText(refusal)) + " (" + where + ")";
        logout("outbound connection refused: %s", guard->refusal_.c_str());
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

void CurlOutboundGuard::apply(CURL* curl, bool verbose)
{
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A proxy would make the connection for us, out of the rule's sight.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &CurlOutboundGuard::openSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &trace);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, verbose ? 1L : 0L);
}
