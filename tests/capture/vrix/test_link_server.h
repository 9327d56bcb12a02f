#pragma once
// An in-test stand-in for the capture program's side of the link: creates
// test-named frame memory and frame mutex, listens on a loopback port and
// talks to one client with blocking socket calls. Used from the test's own
// thread (listen may run on a helper thread before the first accept).
#include "capture/common/capture_link.h"
#include "capture/common/shared_object.h"

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

// Names no other test (or process) uses: "/qvtest.<pid>.<n>.<what>".
CaptureLinkNames uniqueTestNames(uint16_t port);
// A loopback port that was free a moment ago.
uint16_t freeLoopbackPort();

// The byte at `offset` of a test frame with `seed`.
inline uint8_t patternByte(int64_t offset, int seed) { return static_cast<uint8_t>(offset * 7 + seed); }

class TestLinkServer {
public:
    // Creates both objects under `names` (names.port is where listen() binds).
    explicit TestLinkServer(const CaptureLinkNames& names);
    ~TestLinkServer();

    const CaptureLinkNames& names() const { return names_; }
    ShmObject& frameMemory() { return memory_; }
    SharedFrameMutex& frameMutex() { return *mutex_; }

    void listen();
    bool accept(int timeoutMs = 30000);
    // Reads one packet; its header text, or empty on time-out or a closed link.
    std::string readHeader(int timeoutMs = 30000);
    // True when the client closed its end within the time.
    bool waitClientClosed(int timeoutMs);
    bool sendRaw(const void* bytes, size_t length);
    bool sendPacket(const std::string& cmd, const Json::Value& msg);
    bool announce(const Json::Value& width, const Json::Value& height, const Json::Value& linesize);
    // Writes height x linesize pattern bytes under the frame mutex, then announces.
    bool publish(int width, int height, int linesize, int seed);
    void closeClient(bool reset = false);
    int clientFd() const { return client_; }

private:
    CaptureLinkNames names_;
    ShmObject memory_;
    std::unique_ptr<SharedFrameMutex> mutex_;
    MappedView view_;
    int listener_ = -1;
    int client_ = -1;
};
