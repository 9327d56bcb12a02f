#pragma once
// One capture handle of the library: the link to the capture program, the
// read-only frame memory, the frame mutex and the current view.
//
// Threads: created and destroyed on the host's thread; onLinkMessage (and
// with it the host's onFrame) runs on the link's reader thread. The view is
// touched by the reader thread only; the other fields are set before
// `ready` and read-only afterwards.
#include "capture/common/capture_link.h"
#include "capture/common/shared_object.h"
#include "capture/vrix/link_client.h"
#include "capture/vrix/vrix.h"

#include <atomic>
#include <memory>

struct CaptureSession {
    VRIX_FrameCallback onFrame = nullptr;
    void* user = nullptr;
    std::unique_ptr<LinkClient> link;
    ShmObject frameMemory;                       // read-only
    std::unique_ptr<SharedFrameMutex> frameMutex;  // null: every frame is skipped
    MappedView view;                             // of exactly viewSize bytes, or none
    int64_t viewSize = 0;
    // Set once the objects above are open: announcements that arrive before
    // (other clients already run the capture) are skipped.
    std::atomic<bool> ready{false};
};

// Connects (3 s budget), opens the objects named in `names`, sends
// "set-frame-rate" with `frameRate` and returns the session; null when the
// capture program does not answer or the frame memory is missing or
// refused (see ShmObject::open). Never throws.
CaptureSession* createCaptureSession(const CaptureLinkNames& names, int frameRate, VRIX_FrameCallback onFrame,
                                     void* user);

// VRIX_Destroy's work (see vrix.h).
void destroyCaptureSession(CaptureSession** handle);

// The link's message callback, exposed for the session's own wiring.
void onLinkMessage(int event, const std::string& cmd, const Json::Value* msg, const char* payload,
                   int payloadLength, void* session);
