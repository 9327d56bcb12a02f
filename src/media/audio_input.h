#pragma once
// Audio capture: lists the PC's sound sources and captures PCM from one of
// them. The lesson recorder takes the system sound from the "Loopback"
// source (the default output's monitor) and the microphone from the sources
// whose form factor is 4. No Qt.
//
// Kinds: 0 a capture source of the sound server; 1 has no counterpart here
// (nothing of that kind is listed); 2 "Loopback", the default sink's monitor.
//
// Format: every source delivers 16-bit interleaved PCM at 44100 Hz in 2
// channels (the sound server converts and down-mixes); open() writes that
// format back. Kind 0 delivers blocks of exactly 16384 bytes (4096 frames);
// the loopback delivers what arrived about every 40 ms, silence while
// nothing plays.
//
// States: closed after construction, open after open(), running after
// start(), closed again after stop(). Destruction stops; a class that
// overrides onData calls stop() in its own destructor, since the capture
// thread may call onData until then. A sound server that goes away ends the
// capture (log line "audio capture ended: <reason>"); nothing more is
// delivered and stop() still returns.
//
// Listing and form factors ask the sound server, each within 2 s; no server
// gives an empty list (with a log line) and form factor 0.
//
// Threads: open, start and stop on the caller's thread (one caller at a
// time); the callback runs on the source's own capture thread; stop() joins
// that thread. listDevices and getCaptureFormFactor from any thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class AudioSourceKind : int {
    captureDevice = 0, // a capture source of the sound server
    captureFilter = 1, // never listed on this platform
    loopback = 2,      // the default sink's monitor
};

struct AudioDeviceInfo {
    std::wstring name;      // the source's description ("Loopback" for kind 2)
    std::string sourceName; // the sound server's source name
    AudioSourceKind kind = AudioSourceKind::captureDevice;
};

// (data, length in bytes, user pointer), on the capture thread.
using AudioDataFunction = void (*)(const uint8_t* data, size_t length, void* user);

class AudioInput; // one capture source; defined by the implementation

class AudioInputInterface {
public:
    AudioInputInterface();
    virtual ~AudioInputInterface(); // stops
    AudioInputInterface(const AudioInputInterface&) = delete;
    AudioInputInterface& operator=(const AudioInputInterface&) = delete;

    // Called for every captured block unless setCallback replaced it.
    virtual void onData(const uint8_t* data, size_t length);

    // Replaces `devices` with the listed sources; returns their count.
    static int listDevices(std::vector<AudioDeviceInfo>& devices);

    // Opens `source`; the three values are the format asked for and, on
    // return, the format delivered. False while running or when the source
    // does not open (everything made is released).
    bool open(const AudioDeviceInfo& source, int& sampleRate, int& channels, int& bits);
    // Starts capture of an open source; does nothing otherwise. True when
    // capturing on return.
    bool start();
    // Stops, joins the capture thread and releases what open made. Never
    // from the callback (it runs on the thread that stop joins).
    void stop();
    // Replaces the callback that calls onData.
    void setCallback(AudioDataFunction function, void* user);

private:
    std::unique_ptr<AudioInput> input_;
};

// 4 for a microphone, 2, 8 or 10 for line level, S/PDIF and unknown form
// factors, otherwise 0. Here: 4 for the default source unless it is the
// default sink's monitor; other sources by their "device.form_factor"
// (microphone, webcam, internal 4; none 10; any other 0); 0 for a name the
// server does not know or no server.
int getCaptureFormFactor(const std::string& sourceName);
