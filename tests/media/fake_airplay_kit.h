#pragma once
// What the recording receiver kit (fake_airplay_kit.cpp) records; the test
// reads it through the kit's export "fakeKitCalls". One type for both sides,
// so that the call through the looked-up pointer has the function's own type.
#include "platform/airplay_kit_abi.h"

#include <chrono>

struct FakeKitCalls {
    int init = 0;
    int kickout = 0;
    int destroy = 0;
    TffReceiverConfig config{};
    TffSenderRecord kicked{};
    std::chrono::steady_clock::time_point kickoutAt, destroyAt;
};
