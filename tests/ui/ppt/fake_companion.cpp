/*
 * Plays the companion's side of the UDP exchange on loopback and keeps the controller's calls for
 * the test to read. One datagram carries one JSON message: receive parses what receiveText read,
 * and send goes out through sendText. The recorders append under a mutex and hand out copies, so a
 * test can look at the calls while another thread adds more.
 */
#include "fake_companion.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace ppt_test {

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Binding to port 0 lets the kernel choose; getsockname then reads the choice back into `port`.
// The caller owns the descriptor and must close it.
int boundSocket(uint16_t& port) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return s;
}

}  // namespace

uint16_t freeUdpPort() {
    uint16_t port = 0;
    close(boundSocket(port));
    return port;
}

FakeCompanion::FakeCompanion() : socket_(boundSocket(port_)) {}
FakeCompanion::~FakeCompanion() { close(socket_); }

std::optional<std::string> FakeCompanion::receiveText(int timeoutMs) {
    pollfd p{socket_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
    char buffer[65536];
    const ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

Json::Value FakeCompanion::receive(int timeoutMs) {
    const auto text = receiveText(timeoutMs);
    Json::Value value;
    if (text) Json::Reader().parse(*text, value);
    return value;
}

void FakeCompanion::sendText(uint16_t controllerPort, const std::string& text, bool fromOtherPort) {
    const sockaddr_in to = loopback(controllerPort);
    if (!fromOtherPort) {
        sendto(socket_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        return;
    }
    uint16_t ignored = 0;
    // The companion's own socket still holds its port, so this one gets a different source port.
    const int other = boundSocket(ignored);
    sendto(other, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(other);
}

void FakeCompanion::send(uint16_t controllerPort, const Json::Value& object) {
    sendText(controllerPort, Json::FastWriter().write(object));
}

void RecordingHost::broadcastPpt(const Json::Value& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
    changed_.notify_all();
}

std::vector<Json::Value> RecordingHost::waitFor(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also covers broadcasts that came before the wait. On a time-out the list may
    // hold fewer than `count`, so callers check its size.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return messages_.size() >= count; });
    return messages_;
}

std::vector<Json::Value> RecordingHost::all() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<std::string> RecordingDesktop::calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void RecordingDesktop::add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
}

}  // namespace ppt_test
