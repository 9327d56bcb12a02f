/*
 * Gives the hub a presentation controller that threads can call while another one shuts it down.
 * The adapter owns the real controller and the two objects it works through: a host for broadcasts
 * and settings, and the desktop. Requests take a mutex and are forwarded while the controller
 * exists; stop() takes the controller away, and later requests do nothing.
 */
#include "hub/app/ppt_component.h"

#include "hub/app/profile.h"
#include "hub/net/message_server.h"
#include "hub/net/server_event.h"
#include "platform/quendra.h"
#include "ui/ppt/ppt_controller.h"
#include "ui/ppt/ppt_desktop.h"

#include <mutex>

namespace {

// What the controller reads and sends through the program; any thread.
class HubPptHost final : public ppt::PptHost {
public:
    explicit HubPptHost(MessageServer& server) : server_(server) {}
    void broadcastPpt(const Json::Value& message) override
    {
        server_.broadcastMessage(std::string(kMessageClassPrefix) + "MsgPPT", message, nullptr, 0, kAllClients);
    }
    std::string boundAddress() override { return quendra::ip2string(server_.boundAddress()); }
    std::string documentsFolder() override { return profile::getString("SET", "DOC_DIR"); }
    // The setting is stored as a signed int, so the value is cast on the way out and back on the
    // way in.
    uint32_t lastClearTemp() override { return static_cast<uint32_t>(profile::getInt("SET", "lastClearTemp")); }
    void setLastClearTemp(uint32_t hours) override { profile::setInt("SET", "lastClearTemp", static_cast<int>(hours)); }

private:
    MessageServer& server_;
};

class HubPptController final : public components::PptController {
public:
    explicit HubPptController(MessageServer& server)
        : host_(server), desktop_(quendra::getAppDir())
    {
        ppt::PptConfig config;
        config.programFolder = quendra::getAppDir();
        // The controller gets references to host_ and desktop_, so both must be built before it
        // and outlive it.
        controller_ = std::make_unique<ppt::PptController>(config, host_, desktop_);
    }
    void openFile(const std::string& path) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Null once stop() has run; a late request is then ignored. The other request methods make
        // the same test.
        if (controller_)
            controller_->openFile(path);
    }
    void closeFile() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (controller_)
            controller_->closeFile();
    }
    void startShow() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (controller_)
            controller_->startShow();
    }
    void gotoSlide(int slide) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (controller_)
            controller_->gotoSlide(slide);
    }
    void requestImages(const std::string& folder, const std::string& md5) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (controller_)
            controller_->requestImages(folder, md5);
    }
    void stop() override
    {
        // Taking the pointer under the lock lets a request in progress finish first and makes
        // later ones see null. Joining while holding the mutex would keep other callers waiting
        // until the threads end. A second stop() moves out a null pointer and does nothing.
        std::unique_ptr<ppt::PptController> ending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending = std::move(controller_);
        }
        ending.reset();  // joins its threads and ends the companion, outside the lock
    }

private:
    HubPptHost host_;
    ppt::LinuxPptDesktop desktop_;
    std::mutex mutex_;  // guards controller_; the request calls only queue
    // Last on purpose: members are destroyed in reverse order, so without a stop() the controller
    // still goes before the host and desktop it uses.
    std::unique_ptr<ppt::PptController> controller_;
};

}  // namespace

// The controller's host keeps a reference to the server, which must therefore outlive the returned
// object.
std::unique_ptr<components::PptController> makeHubPptController(MessageServer& server)
{
    return std::make_unique<HubPptController>(server);
}
