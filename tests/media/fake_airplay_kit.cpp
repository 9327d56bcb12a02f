// A recording receiver kit for the binding's tests, built in variants (see
// tests/media/CMakeLists.txt): the Init result, and which exports exist.
// Everything runs on the caller's thread; the test reads the record through
// fakeKitCalls.
#include "fake_airplay_kit.h"

#include <chrono>
#include <cstring>

#define EXPORT extern "C" __attribute__((visibility("default")))

static FakeKitCalls calls;

EXPORT FakeKitCalls* fakeKitCalls() { return &calls; }

// The host's connect slot, called as the kit would.
EXPORT void* fakeKitConnect(const TffSenderRecord* record) { return calls.config.callbacks.senderConnected(record); }

#ifndef QV_FAKE_NO_INIT
EXPORT int TFFReceiverInit(TffReceiverConfig config)
{
    ++calls.init;
    calls.config = config;
    return QV_FAKE_INIT_RESULT;
}
#endif

#ifndef QV_FAKE_NO_TEARDOWN
EXPORT int TFFReceiverKickout(const TffSenderRecord* sender)
{
    ++calls.kickout;
    calls.kicked = *sender;
    calls.kickoutAt = std::chrono::steady_clock::now();
    return 0;
}

EXPORT int TFFReceiverDestroy(void)
{
    ++calls.destroy;
    calls.destroyAt = std::chrono::steady_clock::now();
    return 0;
}
#endif

EXPORT int TFFReceiverRepublish(void) { return 0; }
