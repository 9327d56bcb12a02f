#pragma once
// The camera kit: the PC's video capture devices as the camera window uses
// them. Devices are named by their position in the list that the last
// listDevices made.
//
// Threads: listDevices, deviceName, setupDevice, width and height on the
// UI thread (listDevices also while a capture thread runs); isFrameNew,
// getPixels and at its end stopDevice on the capture thread of a set-up
// device, which the UI thread joins before it sets up another.
#include <cstdint>
#include <memory>
#include <string>

class CameraKit {
public:
    static constexpr int kMaxDevices = 20;

    virtual ~CameraKit() = default;
    // Lists the capture devices anew (a kit may keep its list while a
    // device streams); their count.
    virtual int listDevices() = 0;
    // The name of device i (UTF-8); "" for i of kMaxDevices and more or
    // outside the list.
    virtual std::string deviceName(int i) = 0;
    // Opens device i and starts its stream; true on success.
    virtual bool setupDevice(int i) = 0;
    // The frame size of a set-up device; 0 when unknown.
    virtual int width(int i) = 0;
    virtual int height(int i) = 0;
    // Whether a new frame is ready, waiting at most `waitMs` (0 to 100)
    // milliseconds for one.
    virtual bool isFrameNew(int i, int waitMs) = 0;
    // Copies the newest frame as width x height B,G,R rows, top row first,
    // into `bgr` (width x height x 3 bytes); true on success.
    virtual bool getPixels(int i, uint8_t* bgr) = 0;
    // Ends the stream and closes the device.
    virtual void stopDevice(int i) = 0;
};

// The kit of the Linux video devices: the /dev/video* nodes of `folder`
// (V4L2 through libv4l2).
std::unique_ptr<CameraKit> makeV4l2CameraKit(const std::string& folder = "/dev");
