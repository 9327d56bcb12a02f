#pragma once
// Starting and stopping the lesson recording as the clients and the UDP
// commands ask for it: the file name, frame rate and bit rate from the
// profile, the state broadcast "MsgMediaRecordState", and the classroom
// server's notice. Any thread (client receive threads, the UDP thread);
// the recorder serialises the recordings themselves.
#include <ctime>
#include <string>

class ActionHandler;
struct DispatchTargets;

// "MsgMediaRecordState" states.
enum RecordState : int {
    kRecordStartFailed = -1,
    kRecordStopped = 0,
    kRecordStarted = 1,
    kRecordPaused = 2,
    kRecordResumed = 3,
};

// SET "RECORD_FRAME_RATE" clamped to 5..30; 5 on a screen wider than 2048.
int recordingFrameRate(int setting, int screenWidth);
// factor[quality clamped to 0..3] x width x height, truncated; the factors
// are 0.25, 0.5, 1 and 2.
int recordingBitRate(int quality, int width, int height);
// "YYYYMMDD-hh.mm.ss.MP4" of a local time.
std::string recordingFileName(const std::tm& local);
// Creates `folder`/`name` exclusively; when the name is taken, "-1", "-2"...
// go before the extension. Returns the path made, "" when none could be.
std::string createExclusiveFile(const std::string& folder, const std::string& name);
// Gives the complete file `file` the name `folder`/`name` as a second link,
// never over another file, the taken names skipped as createExclusiveFile
// does (the caller removes `file` afterwards). "" with errno set when no
// name could be made.
std::string linkUnderFreeName(const std::string& file, const std::string& folder, const std::string& name);

// Returns whether the recording started; every client hears state 1 or -1.
bool startRecording(ActionHandler& handler, const DispatchTargets& targets, bool enableClientVoice);
// Stops; the classroom server (Interop "TRKHWND") hears whether a recording
// was stopped, every client hears state 0.
void stopRecording(ActionHandler& handler, const DispatchTargets& targets);
// The recording whose file could not be written: stopped, the classroom
// server hears it as a stop and every client hears state -1 (the recording
// failed). Nothing when no such recording runs (it was stopped already).
void stopFailedRecording(ActionHandler& handler, const DispatchTargets& targets);
// "MsgMediaRecordState" {"dataLength": 0, "state"} to every client.
void broadcastRecordState(const DispatchTargets& targets, int state);
