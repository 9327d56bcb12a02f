#pragma once
// The simulated sender's side of the stand-in kit's control socket: sends
// the commands of standin_protocol.h and reads the kit's reports. One
// thread at a time per object.
#include "media/airplay_standin/standin_protocol.h"
#include "platform/airplay_kit_abi.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace airplay_standin {

// A report of the kit: when (CLOCK_MONOTONIC ns) and, for Kickout, the 304
// bytes it was given.
struct KitReport {
    uint32_t type = 0;
    int64_t monotonicNs = 0;
    std::vector<uint8_t> record;
};

// A sender record with the given texts (cut to their fields).
TffSenderRecord makeSenderRecord(const std::string& ip, const std::string& mac, const std::string& name);

class SimulatedSender {
public:
    SimulatedSender() = default;
    ~SimulatedSender();
    SimulatedSender(const SimulatedSender&) = delete;
    SimulatedSender& operator=(const SimulatedSender&) = delete;

    // Connects to the kit's socket in the runtime folder, retrying until
    // `patience` has passed. False with a reason in `error`.
    bool attach(std::chrono::milliseconds patience, std::string& error);
    bool connect(const TffSenderRecord& record);
    bool mode(int32_t mode);
    bool rotation(int32_t degrees);
    bool frame(const uint8_t* data, size_t length, int64_t stamp90k, int32_t width, int32_t height);
    bool pcm(const uint8_t* data, size_t length);
    bool gone();
    // The next report, or none when the kit closed the socket or `limit`
    // passed.
    std::optional<KitReport> nextReport(std::chrono::milliseconds limit);
    void detach();

private:
    bool send(uint32_t type, const void* head, size_t headBytes, const void* body, size_t bodyBytes);
    int fd_ = -1;
};

}  // namespace airplay_standin
