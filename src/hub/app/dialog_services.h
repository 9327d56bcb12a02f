#pragma once
// What the main dialog's message features reach besides the components:
// state broadcasts to the clients, the dialog's timers and the whiteboard
// table. The dialog implements it; tests use a recording one. UI thread.
#include <json/value.h>

struct CrayvoApi;

class DialogServices {
public:
    virtual ~DialogServices() = default;
    // "com.vantrel.tq.msg." + `shortClassName` to every client.
    virtual void broadcast(const char* shortClassName, const Json::Value& message) = 0;
    virtual void setTimer(int id, int periodMs) = 0;
    virtual void killTimer(int id) = 0;
    // The whiteboard table; null when the library is not bound.
    virtual CrayvoApi* whiteboard() = 0;
};

// Timer ids and periods.
constexpr int kTimerPlayerPosition = 100;   // 500 ms while the player plays
constexpr int kTimerShowWelcome = 101;      // 200 ms, once
constexpr int kTimerDestroy = 104;          // nothing starts it
constexpr int kTimerAddressCheck = 105;     // 10 000 ms
