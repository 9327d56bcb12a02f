#pragma once
// The outbound rules on a libcurl easy handle, for every transfer whose URL
// a client chose: http and https only (redirects too), no proxy taken from
// the environment, each connection judged by the OutboundPolicy on the
// address libcurl is about to connect to (its socket-open callback runs for
// every address tried, after resolution, for each redirect and reconnection;
// a refused one fails the transfer with CURLE_COULDNT_CONNECT), and libcurl's
// verbose trace in the hub's log with credentials and cookies cut.
//
// Threads: one guard per transfer, used by the thread that performs it.
#include "platform/outbound_policy.h"

#include <curl/curl.h>

#include <string>

class CurlOutboundGuard {
public:
    explicit CurlOutboundGuard(OutboundPolicy policy) : policy_(std::move(policy)) {}
    CurlOutboundGuard(const CurlOutboundGuard&) = delete;
    CurlOutboundGuard& operator=(const CurlOutboundGuard&) = delete;

    // Sets the options and callbacks; the guard outlives the transfer.
    void apply(CURL* curl, bool verbose);
    // Why the last refused connection was refused ("a loopback address
    // (127.0.0.1)"); empty while none was.
    const std::string& refusal() const { return refusal_; }

private:
    static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address);

    OutboundPolicy policy_;
    std::string refusal_;
};

// One line of libcurl's trace made fit for the log: the values of
// Authorization, Proxy-Authorization, Cookie and Set-Cookie headers, the
// query of a request line, the user information of a URL and a user name
// that libcurl mentions are replaced by "[removed]".
std::string redactedTraceLine(const std::string& line);
