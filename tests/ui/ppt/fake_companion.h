#pragma once
// Test doubles around the presentation controller: a companion socket the
// test drives by hand, and a host and desktop that record what they are
// asked. Ports come from the kernel, so tests run in parallel.
#include "ui/ppt/ppt_controller.h"

#include <json/json.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ppt_test {

// A free loopback UDP port (bound and released at once).
uint16_t freeUdpPort();

class FakeCompanion {
public:
    FakeCompanion();  // bound to 127.0.0.1 on a free port
    ~FakeCompanion();
    uint16_t port() const { return port_; }
    // The next request within `timeoutMs`, as raw text.
    std::optional<std::string> receiveText(int timeoutMs = 30000);
    // The next request's object; a null value on time-out.
    Json::Value receive(int timeoutMs = 30000);
    // Sends raw bytes to the controller, from our port or from another socket.
    void sendText(uint16_t controllerPort, const std::string& text, bool fromOtherPort = false);
    void send(uint16_t controllerPort, const Json::Value& object);

private:
    uint16_t port_ = 0;  // before socket_: the socket's initialiser sets it
    int socket_ = -1;
};

class RecordingHost : public ppt::PptHost {
public:
    void broadcastPpt(const Json::Value& message) override;
    std::string boundAddress() override { return "192.0.2.7"; }
    std::string documentsFolder() override { return docs; }
    uint32_t lastClearTemp() override { return lastClear; }
    void setLastClearTemp(uint32_t hours) override { lastClear = hours; ++clearWrites; }

    // Waits until `count` broadcasts came; returns all so far.
    std::vector<Json::Value> waitFor(size_t count, int timeoutMs = 30000);
    std::vector<Json::Value> all();

    std::string docs;
    uint32_t lastClear = 0;
    int clearWrites = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json::Value> messages_;
};

class RecordingDesktop : public ppt::PptDesktop {
public:
    void openWithShell(const std::string& path) override { add("shell " + path); }
    void repairPresentationProgram() override { add("repair"); }
    void raiseShowWindow() override { add("raise"); }
    std::vector<std::string> calls();

private:
    void add(std::string call);
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace ppt_test
