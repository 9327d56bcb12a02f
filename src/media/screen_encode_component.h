#pragma once
// ScreenEncodeComponent: the screen encode service as the hub drives it
// (components::ScreenEncodeService), over the real H.264 encode service and
// the screen picture source it reads. The hub's consumers hand over
// std::function callbacks; each registration keeps its callback here until
// it is removed, the encoder is closed or the component goes.
//
// Threads: every method from any thread, as the encode service allows; the
// callbacks run on the encoder thread. A callback may remove its own
// registration (its callback object lives until the call returns).
// Ownership: the application owns the picture source, which outlives this
// component; shutdown() destroys the encode service before the application
// destroys the source.
#include "hub/components/services.h"
#include "media/screen_encode_service.h"

#include <map>
#include <memory>
#include <mutex>

class ScreenEncodeComponent final : public components::ScreenEncodeService {
public:
    ScreenEncodeComponent(ScreenPictureSource& capture, ScreenEncodeOptions options);
    ~ScreenEncodeComponent() override;  // shutdown()
    ScreenEncodeComponent(const ScreenEncodeComponent&) = delete;
    ScreenEncodeComponent& operator=(const ScreenEncodeComponent&) = delete;

    int64_t addConsumer(components::ScreenEncodeCallback callback) override;
    void removeConsumer(int64_t handle) override;
    void closeAll() override;
    bool getHeader(Json::Value& out) override;
    void requestKeyFrame() override;
    void raiseStop() override;
    void shutdown() override;

    // For tests: the encode service while it exists.
    ::ScreenEncodeService* service();

private:
    struct Registration;
    static void deliver(int kind, const char* data, int size, bool keyFrame, void* user);

    // Guards service_ against shutdown() and the registrations map. Never
    // held while the encode service is called, except service_'s own reset
    // in shutdown() (which no callback can reach: they take no lock here).
    std::mutex lock_;
    std::shared_ptr<::ScreenEncodeService> service_;
    std::map<int64_t, std::unique_ptr<Registration>> registrations_;
};
