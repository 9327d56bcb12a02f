#pragma once
// The binary interface between the AirPlay receiver binding and the receiver
// kit's wrapper library (libTffAirPlaySDK.so in the program folder). Both
// sides include this header; the layouts are fixed by the static_asserts at
// the end. x86-64 only: the pointer slots are 8 bytes wide, so the
// configuration record is 296 bytes (natural 64-bit alignment).
//
// Threads: the kit calls every slot on threads of its own (its network
// threads), one sender at a time. Texts in the records are NUL-padded but
// not guaranteed NUL-terminated: read them with strnlen within their field.
#include <cstddef>
#include <cstdint>

extern "C" {

// A sender as the kit describes it: 304 bytes owned by the kit. The binding
// keeps a byte copy and hands that copy back to TFFReceiverKickout.
struct TffSenderRecord {
    char ip[16];     // IP address text
    char mac[64];    // MAC address text
    char name[224];  // the sender's device name, UTF-8
};

// What the binding returns from the connect slot and gets back as `handle`
// in every later slot of that sender. Allocated and freed by the binding.
struct TffSenderHandle {
    const TffSenderRecord* record;  // the kit's record
    int32_t mode;                   // last reported mode, 0 at first
};

// The 21 host slots, C calling convention. All results are ints except the
// connect slot's handle.
typedef int (*TffLogSlot)(const char* text);
typedef void* (*TffSenderConnectedSlot)(const TffSenderRecord* record);
typedef int (*TffSenderGoneSlot)(void* handle);
typedef int (*TffModeSlot)(void* handle, int32_t mode);
typedef int (*TffIdleSlot)(void* handle);
typedef int (*TffRotationSlot)(void* handle, int32_t degrees);
// `stamp` in 90 kHz units; width and height of the picture in pixels.
typedef int (*TffVideoSlot)(void* handle, const uint8_t* data, int32_t length, int64_t stamp, int32_t width,
                            int32_t height);
// PCM: 16-bit little-endian stereo at 44100 Hz.
typedef int (*TffPcmSlot)(void* handle, const uint8_t* data, int32_t length);
// Slots answered with their third argument.
typedef int (*TffEchoSlot)(void* handle, int32_t value, int32_t answer);
typedef int (*TffPlaybackQuerySlot)(void* handle, int32_t* state, double* position, uint64_t* stamp,
                                    double* rate);

struct TffReceiverCallbacks {
    TffLogSlot log;                          // 0
    TffSenderConnectedSlot senderConnected;  // 1
    TffSenderGoneSlot senderGone;            // 2
    TffModeSlot modeChanged;                 // 3
    TffIdleSlot slot4;                       // 4
    TffRotationSlot rotation;                // 5
    TffVideoSlot videoFrame;                 // 6
    TffPcmSlot pcm;                          // 7
    TffEchoSlot slot8;                       // 8
    TffIdleSlot slot9;                       // 9
    TffIdleSlot slot10;
    TffIdleSlot slot11;
    TffIdleSlot slot12;
    TffIdleSlot slot13;
    TffIdleSlot slot14;
    TffIdleSlot slot15;                      // 15
    TffPlaybackQuerySlot playbackQuery;      // 16
    TffIdleSlot slot17;                      // 17
    TffEchoSlot slot18;                      // 18
    TffEchoSlot slot19;
    TffEchoSlot slot20;                      // 20
};
constexpr int kTffCallbackCount = 21;

// The configuration record, passed to TFFReceiverInit by value. Every byte
// not named is 0.
struct TffReceiverConfig {
    char serverName[64];        // UTF-8, at most 63 bytes and a NUL
    const char* interfaceKind;  // "lan0" wired, "wlan0" wireless; static text
    char sizeCode[32];          // picture size code, "720"
    int32_t playUrlVideos;      // 1: playing of URL videos on
    int32_t rotationReports;    // 1: rotation reports on
    int32_t replaceSender;      // 0: a new sender does not replace the connected one
    int32_t pin;                // 0: no PIN
    int32_t frameRate;          // frames per second
    int32_t padding;            // alignment of the slots, 0
    TffReceiverCallbacks callbacks;
};

// The wrapper's exports, looked up by these names.
typedef int (*TffReceiverInitFn)(TffReceiverConfig config);  // 0 when started
typedef int (*TffReceiverDestroyFn)(void);
typedef int (*TffReceiverKickoutFn)(const TffSenderRecord* sender);
typedef int (*TffReceiverRepublishFn)(void);

}  // extern "C"

inline constexpr const char* kTffInitName = "TFFReceiverInit";
inline constexpr const char* kTffDestroyName = "TFFReceiverDestroy";
inline constexpr const char* kTffKickoutName = "TFFReceiverKickout";
inline constexpr const char* kTffRepublishName = "TFFReceiverRepublish";
inline constexpr const char* kTffLibraryName = "libTffAirPlaySDK.so";

static_assert(sizeof(void*) == 8, "the kit's layout is fixed for 64-bit pointers");
static_assert(sizeof(TffSenderRecord) == 304);
static_assert(offsetof(TffSenderRecord, ip) == 0 && offsetof(TffSenderRecord, mac) == 16 &&
              offsetof(TffSenderRecord, name) == 80);
static_assert(sizeof(TffSenderHandle) == 16);
static_assert(sizeof(TffReceiverCallbacks) == kTffCallbackCount * sizeof(void*));
static_assert(offsetof(TffReceiverConfig, serverName) == 0);
static_assert(offsetof(TffReceiverConfig, interfaceKind) == 64);
static_assert(offsetof(TffReceiverConfig, sizeCode) == 72);
static_assert(offsetof(TffReceiverConfig, playUrlVideos) == 104);
static_assert(offsetof(TffReceiverConfig, rotationReports) == 108);
static_assert(offsetof(TffReceiverConfig, replaceSender) == 112);
static_assert(offsetof(TffReceiverConfig, pin) == 116);
static_assert(offsetof(TffReceiverConfig, frameRate) == 120);
static_assert(offsetof(TffReceiverConfig, callbacks) == 128);
static_assert(offsetof(TffReceiverCallbacks, playbackQuery) == 16 * sizeof(void*));
static_assert(sizeof(TffReceiverConfig) == 296);
