#include "capture/vrix/capture_session.h"

#include <exception>

namespace {

constexpr int kFrameMutexWaitMs = 500;

void releaseSession(void* session) { delete static_cast<CaptureSession*>(session); }

// Releases the frame mutex on every path out of a delivery.
class FrameMutexHold {
public:
    explicit FrameMutexHold(SharedFrameMutex& m) : mutex_(m) {}
    ~FrameMutexHold() { mutex_.unlock(); }
    FrameMutexHold(const FrameMutexHold&) = delete;
    FrameMutexHold& operator=(const FrameMutexHold&) = delete;

private:
    SharedFrameMutex& mutex_;
};

}  // namespace

CaptureSession* createCaptureSession(const CaptureLinkNames& names, int frameRate, VRIX_FrameCallback onFrame,
                                     void* user)
{
    try {
        auto session = std::make_unique<CaptureSession>();
        session->onFrame = onFrame;
        session->user = user;
        session->link = std::make_unique<LinkClient>(&onLinkMessage, session.get());
        if (!session->link->connectLink("127.0.0.1", names.port))
            return nullptr;
        ShmError error = ShmError::none;
        session->frameMemory = ShmObject::open(names.frameMemory, false, kFrameMemoryBytes, error);
        if (!session->frameMemory.valid()) {
            session->link->closeLink();
            return nullptr;
        }
        session->frameMutex = SharedFrameMutex::open(names.frameMutex, error);
        session->ready = true;
        session->link->sendMessage(kSetFrameRate, frameRateMessage(frameRate));
        return session.release();
    } catch (const std::exception&) {
        return nullptr;  // allocation failure; the unique_ptr closed the link
    }
}

void destroyCaptureSession(CaptureSession** handle)
{
    if (handle == nullptr || *handle == nullptr) {
        if (handle != nullptr)
            *handle = nullptr;
        return;
    }
    CaptureSession* session = *handle;
    *handle = nullptr;
    if (session->link->onReaderThread()) {
        // Inside onFrame: the reader cannot join itself. It stops, finishes
        // the close and frees the session when it leaves its loop.
        session->link->closeLinkFromReader(&releaseSession, session);
        return;
    }
    session->link->closeLink();
    delete session;
}

void onLinkMessage(int event, const std::string& cmd, const Json::Value* msg, const char*, int, void* user)
{
    // The link ending (event 11) is not reported to the host.
    if (event != kLinkEventMessage || msg == nullptr)
        return;
    auto* session = static_cast<CaptureSession*>(user);
    if (!session->ready.load(std::memory_order_acquire))
        return;
    FrameGeometry frame;
    if (!frameAnnouncement(cmd, *msg, session->frameMemory.size(), frame))
        return;
    if (!session->frameMutex || !session->frameMutex->lockFor(kFrameMutexWaitMs))
        return;
    FrameMutexHold hold(*session->frameMutex);
    if (frame.bytes() != session->viewSize) {
        session->viewSize = frame.bytes();
        if (!session->view.map(session->frameMemory, frame.bytes(), false))
            session->view.reset();
    }
    if (session->view.data() != nullptr && session->onFrame != nullptr)
        session->onFrame(frame.width, frame.height, frame.linesize, session->view.data(), session->user);
}
