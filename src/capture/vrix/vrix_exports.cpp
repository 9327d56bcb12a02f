// The two exports of libVRIX.so; everything else in the library is hidden.
// Nothing thrown crosses into the host: each export logs what it caught.
#include "capture/vrix/capture_session.h"
#include "capture/vrix/vrix.h"
#include "platform/caught_exception.h"

#define VRIX_EXPORT __attribute__((visibility("default")))

extern "C" VRIX_EXPORT void* VRIX_Create(int frameRate, VRIX_FrameCallback onFrame, void* user)
{
    try {
        return createCaptureSession(defaultCaptureLinkNames(), frameRate, onFrame, user);
    } catch (...) {
        logCaughtException("VRIX_Create");
        return nullptr;
    }
}

extern "C" VRIX_EXPORT void VRIX_Destroy(void** handle)
{
    try {
        auto** session = reinterpret_cast<CaptureSession**>(handle);
        destroyCaptureSession(session);
    } catch (...) {
        logCaughtException("VRIX_Destroy");
    }
}
