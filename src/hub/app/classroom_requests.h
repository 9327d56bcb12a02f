#pragma once
// What other programs of the same user ask of the classroom windows over
// the local channel: WM_COPYDATA records whose data is UTF-16 text (at most
// 4096 characters; the rest is ignored):
//   200  timer JSON {"action", "minute", "second", "reverse"}; action 0 closes
//   201  roll-call JSON {"action", "name"}; action 0 closes
//   202  a picture file path; empty closes the viewer
//   203  "1" shows the second start window, "0" hides it
// A wrongly typed field or a value out of range drops the request (logged).
// UI thread.
#include <cstdint>
#include <string>

struct LocalMessage;
namespace components {
class ClassroomWindows;
}

constexpr uint32_t kCopyDataTimer = 200;
constexpr uint32_t kCopyDataRollCall = 201;
constexpr uint32_t kCopyDataPicture = 202;
constexpr uint32_t kCopyDataSecondStart = 203;
constexpr size_t kClassroomTextMaxCharacters = 4096;

// The record's text as UTF-8: UTF-16 up to the first NUL, at most
// kClassroomTextMaxCharacters characters.
std::string classroomRequestText(const LocalMessage& record);

// Carries out one request; false when the record is not a classroom
// request (another dwData).
bool handleClassroomRequest(const LocalMessage& record, components::ClassroomWindows& windows);

// The drivers, by text (also for tests).
void runTimerRequest(const std::string& json, components::ClassroomWindows& windows);
void runRollCallRequest(const std::string& json, components::ClassroomWindows& windows);
