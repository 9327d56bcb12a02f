#include "media/screen_encode_component.h"
#include "platform/caught_exception.h"

#include <chrono>
#include <thread>
#include <utility>

// One consumer's callback. The encode service calls deliver() with the
// registration as its user pointer while the registration is listed there.
struct ScreenEncodeComponent::Registration {
    components::ScreenEncodeCallback callback;
    bool inCall = false;          // encoder thread only
    bool freeAfterCall = false;   // removed from inside its own call
};

namespace {
// The registration whose callback the encoder thread is running, if any.
thread_local void* g_callingRegistration = nullptr;
}  // namespace

ScreenEncodeComponent::ScreenEncodeComponent(ScreenPictureSource& capture, ScreenEncodeOptions options)
    : service_(std::make_shared<::ScreenEncodeService>(capture, std::move(options)))
{
}

ScreenEncodeComponent::~ScreenEncodeComponent() { shutdown(); }

void ScreenEncodeComponent::deliver(int kind, const char* data, int size, bool keyFrame, void* user)
{
    auto* registration = static_cast<Registration*>(user);
    g_callingRegistration = registration;
    registration->inCall = true;
    try {
        if (registration->callback)
            registration->callback(kind, data, size, keyFrame);
    } catch (...) {
        // A consumer's fault must not end the encoder thread.
        logCaughtException("screen encoder: a consumer's callback");
    }
    registration->inCall = false;
    g_callingRegistration = nullptr;
    if (registration->freeAfterCall)
        delete registration;
}

int64_t ScreenEncodeComponent::addConsumer(components::ScreenEncodeCallback callback)
{
    std::shared_ptr<::ScreenEncodeService> service;
    {
        std::lock_guard<std::mutex> lock(lock_);
        service = service_;
    }
    if (!service)
        return 0;
    auto registration = std::make_unique<Registration>();
    registration->callback = std::move(callback);
    Registration* user = registration.get();
    // Listed before the service can call it: a handle is known only after
    // addConsumer returns, so the map takes it then; until then the object
    // is held here.
    int64_t handle = service->addConsumer(&ScreenEncodeComponent::deliver, user);
    std::lock_guard<std::mutex> lock(lock_);
    registrations_[handle] = std::move(registration);
    return handle;
}

void ScreenEncodeComponent::removeConsumer(int64_t handle)
{
    std::shared_ptr<::ScreenEncodeService> service;
    std::unique_ptr<Registration> registration;
    {
        std::lock_guard<std::mutex> lock(lock_);
        service = service_;
        auto it = registrations_.find(handle);
        if (it != registrations_.end()) {
            registration = std::move(it->second);
            registrations_.erase(it);
        }
    }
    if (service)
        service->removeConsumer(handle);
    // After removeConsumer returns the service no longer calls it, except
    // when this is that very call on the encoder thread.
    if (registration && g_callingRegistration == registration.get())
        registration.release()->freeAfterCall = true;
}

void ScreenEncodeComponent::closeAll()
{
    std::shared_ptr<::ScreenEncodeService> service;
    {
        std::lock_guard<std::mutex> lock(lock_);
        service = service_;
    }
    if (!service)
        return;
    service->closeAll();
    // Every registration got kind 3 and was dropped: no call reaches them.
    std::map<int64_t, std::unique_ptr<Registration>> dropped;
    std::lock_guard<std::mutex> lock(lock_);
    dropped.swap(registrations_);
}

bool ScreenEncodeComponent::getHeader(Json::Value& out)
{
    std::shared_ptr<::ScreenEncodeService> service;
    {
        std::lock_guard<std::mutex> lock(lock_);
        service = service_;
    }
    return service && service->getHeader(out);
}

void ScreenEncodeComponent::requestKeyFrame()
{
    std::lock_guard<std::mutex> lock(lock_);
    if (service_)
        service_->requestKeyFrame();
}

void ScreenEncodeComponent::raiseStop()
{
    std::shared_ptr<::ScreenEncodeService> service;
    {
        std::lock_guard<std::mutex> lock(lock_);
        service = service_;
    }
    if (service)
        service->raiseStop();
}

void ScreenEncodeComponent::shutdown()
{
    std::shared_ptr<::ScreenEncodeService> service;
    std::map<int64_t, std::unique_ptr<Registration>> dropped;
    {
        std::lock_guard<std::mutex> lock(lock_);
        service.swap(service_);
        dropped.swap(registrations_);
    }
    if (!service)
        return;
    // Callers that took the service before the swap finish first (each
    // call returns: the stop flag ends a stream that is starting), so the
    // service is destroyed here, before the picture source goes; the
    // registrations go after it.
    service->raiseStop();
    while (service.use_count() > 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    service.reset();
}

::ScreenEncodeService* ScreenEncodeComponent::service()
{
    std::lock_guard<std::mutex> lock(lock_);
    return service_.get();
}
