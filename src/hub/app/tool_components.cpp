/*
 * Wraps the tool windows in adapters that implement the hub's component interfaces and forward
 * each call to the window or control behind them. All but the camera's adapter own a
 * ServerToolLinks, through which their tool reaches the clients. The install functions put the
 * adapters into the component set, playerOverlay hands out the brush adapter's second interface,
 * and releaseToolWindows swaps null components in, which destroys the windows.
 */
#include "hub/app/tool_components.h"

#include "hub/app/doc_dir.h"
#include "hub/app/profile.h"
#include "hub/components/hub_components.h"
#include "hub/components/null_components.h"
#include "hub/net/message_server.h"
#include "media/media_player_links.h"
#include "ui/tools/black_wnd.h"
#include "platform/camera_kit.h"
#include "ui/tools/brush_wnd.h"
#include "ui/tools/camera_dlg.h"
#include "ui/tools/magnifier_wnd.h"
#include "ui/tools/photo_wall_wnd.h"
#include "ui/tools/spotlight_wnd.h"

#include <memory>

namespace {

// The server as the tools see it.
class ServerToolLinks final : public Broadcaster, public ControllerView {
public:
    explicit ServerToolLinks(MessageServer& server) : server_(server) {}
    void broadcast(const std::string& className, const Json::Value& message) override
    {
        server_.broadcastMessage(className, message, nullptr, 0, kAllClients);
    }
    // Both controller values are asked of the server at each call; nothing is cached here, so a
    // window sees the state as it is at that moment.
    std::string controllingTag() override { return server_.getControllingTag(); }
    int controllingHeight() override { return server_.getControllingHeight(); }

private:
    MessageServer& server_;
};

// The overlay's window with what it talks to; the player draws on it.
class OverlayComponent final : public components::BrushOverlay, public PlayerOverlay {
public:
    // The window receives plain pointers to links_, once as broadcaster and once as controller
    // view, and to the shared flags. The adapter must therefore stay at one address for the
    // window's whole life, as it does behind the component set's unique_ptr.
    OverlayComponent(MessageServer& server, ToolModeFlags& flags) : links_(server), flags_(flags)
    {
        BrushLinks links;
        links.broadcaster = &links_;
        links.controller = &links_;
        links.flags = &flags;
        // The pen size is kept in the profile, not in this adapter: the window reads and stores it
        // through these two callbacks, which capture nothing and so depend on no object's
        // lifetime.
        links.penSize.read = [] { return profile::getInt("SET", "BRUSH_SIZE"); };
        links.penSize.write = [](int size) { profile::setInt("SET", "BRUSH_SIZE", size); };
        window_ = std::make_unique<BrushWnd>(std::move(links));
    }

    // components::BrushOverlay
    void show(bool on) override { window_->show(on); }
    bool isShown() const override { return window_->isShown(); }
    void setColor(int rgb) override { window_->setColor(rgb); }
    void setPenSize(int size) override { window_->setPenSize(size); }
    void clear() override { window_->clear(); }
    void erasePath(const std::vector<int32_t>& points, int diameter) override { window_->erasePath(points, diameter); }
    void present() override { window_->present(); }
    void addPointerPoint(int x, int y, bool released, bool pressed) override
    {
        window_->addPointerPoint(x, y, released, pressed);
    }

    // PlayerOverlay
    bool brushShown() override { return flags_.brushShown.get(); }
    // Asks the window itself, whereas brushShown reads the shared mode flag; the two answers come
    // from different sources and should not be swapped for one another.
    bool isVisible() override { return window_->isVisible(); }
    bool strokeActive() override { return window_->strokeActive(); }
    // The player feeds its strokes in through appendPoint and commitStroke, while pen points sent
    // as brush commands arrive through addPointerPoint.
    void appendPoint(int x, int y) override { window_->appendPoint(x, y); }
    void finishStroke(int x, int y) override { window_->commitStroke(x, y); }

private:
    // Must stay declared before window_: members are destroyed in reverse order, so the window
    // goes while the links it was given still exist.
    ServerToolLinks links_;
    ToolModeFlags& flags_;
    std::unique_ptr<BrushWnd> window_;
};

class SpotlightComponent final : public components::Spotlight {
public:
    // The tool gets a broadcaster and the mode flags, but no controller view or pen size as the
    // overlay does.
    SpotlightComponent(MessageServer& server, ToolModeFlags& flags) : links_(server)
    {
        ToolWindowLinks links;
        links.broadcaster = &links_;
        links.flags = &flags;
        window_ = std::make_unique<SpotlightWnd>(links);
    }
    void show(bool on) override { window_->show(on); }
    bool isShown() const override { return window_->isShown(); }
    void toggleMagnify() override { window_->toggleMagnify(); }
    void nextShape() override { window_->nextShape(); }
    void resize(bool larger) override { window_->resize(larger); }
    void moveBy(int16_t dx, int16_t dy) override { window_->moveBy(dx, dy); }
    void moveTo(int x, int y) override { window_->moveTo(x, y); }

private:
    // Declared ahead of window_ for the same reason as in the overlay: the window holds on to
    // nothing that is destroyed before it.
    ServerToolLinks links_;
    std::unique_ptr<SpotlightWnd> window_;
};

class MagnifierComponent final : public components::Magnifier {
public:
    MagnifierComponent(MessageServer& server, ToolModeFlags& flags) : links_(server)
    {
        ToolWindowLinks links;
        links.broadcaster = &links_;
        links.flags = &flags;
        window_ = std::make_unique<MagniferWnd>(links);
    }
    void show(bool on) override { window_->show(on); }
    bool isShown() const override { return window_->isShown(); }
    void zoomBy(float delta) override { window_->zoomBy(delta); }

private:
    // The order of these two members matters here too; the window is built after the links and
    // destroyed before them.
    ServerToolLinks links_;
    std::unique_ptr<MagniferWnd> window_;
};

class BlackScreenComponent final : public components::BlackScreen {
public:
    // control_ is built from links_, so links_ has to be declared first: initialization follows
    // the order of declaration, not that of this list. Unlike the brush, spotlight and magnifier,
    // this tool is given no mode flags.
    explicit BlackScreenComponent(MessageServer& server) : links_(server), control_(links_, ToolScreen{}) {}
    void showBlackScreen() override { control_.showBlackScreen(); }
    void hideBlackScreen() override { control_.hideBlackScreen(); }

private:
    ServerToolLinks links_;
    BlackScreenControl control_;
};

// The photo wall's downloads: libcurl with the program's rules and the cap.
class PhotoDownloads final : public PhotoDownloader {
public:
    explicit PhotoDownloads(DownloadOptions options) : options_(options) {}
    bool download(const std::string& url, const std::filesystem::path& destination) override
    {
        return downloadUrlToFile(url, destination, options_);
    }

private:
    // A constant copy made at construction, so download() can read it on a pool thread without a
    // lock.
    const DownloadOptions options_;
};

class PhotoWallComponent final : public components::PhotoWall {
public:
    PhotoWallComponent(MessageServer& server, ToolModeFlags& flags,
                       std::function<void(std::function<void()>)> postJob, DownloadOptions downloads)
        : links_(server), downloads_(downloads)
    {
        // The downloader is lent as a plain pointer to downloads_, while postJob is moved in and
        // belongs to the window's links from then on.
        PhotoWallLinks links;
        links.broadcaster = &links_;
        links.flags = &flags;
        links.downloader = &downloads_;
        links.postJob = std::move(postJob);
        // Worked out at each call, so it follows the documents folder of that moment:
        // "/home/a/Docs" gives "/home/a/Docs/.temp".
        links.tempFolder = [] { return std::filesystem::path(getDocDir()) / ".temp"; };
        window_ = std::make_unique<PhotoWallWnd>(std::move(links));
    }
    void setPhotos(const std::vector<std::u16string>& urls, int index) override { window_->setPhotos(urls, index); }
    void show(bool on) override { window_->show(on); }
    bool isShown() const override { return window_->isShown(); }
    void turnPage(bool next) override { window_->turnPage(next); }
    void zoomIn() override { window_->zoomIn(); }
    void zoomOut() override { window_->zoomOut(); }
    void post(int message, intptr_t wParam, intptr_t lParam) override { window_->post(message, wParam, lParam); }

private:
    // Links and downloader both come before the window, which was given pointers to them and must
    // be destroyed first.
    ServerToolLinks links_;
    PhotoDownloads downloads_;
    std::unique_ptr<PhotoWallWnd> window_;
};

class CameraComponent final : public components::Camera {
public:
    // The kit is made in the initializer list because the window, built in the body, borrows it as
    // a plain pointer.
    CameraComponent() : kit_(makeV4l2CameraKit())
    {
        CameraLinks links;
        links.kit = kit_.get();
        // The window names the key and these callbacks fix the section, so all camera settings
        // passing through them land under "SET".
        links.readInt = [](const char* key) { return profile::getInt("SET", key); };
        links.writeInt = [](const char* key, int value) { profile::setInt("SET", key, value); };
        window_ = std::make_unique<CameraDlg>(std::move(links));
    }
    bool nextCamera() override { return window_->nextCamera(); }
    void showCamera(bool show) override { window_->showCamera(show); }

private:
    std::unique_ptr<CameraKit> kit_;
    std::unique_ptr<CameraDlg> window_;  // stops its capture before the kit goes
};

}  // namespace

void installPhotoWallAndCamera(HubComponents& components, MessageServer& server, ToolModeFlags& flags,
                               std::function<void(std::function<void()>)> postJob, DownloadOptions downloads)
{
    // The new component is complete before the assignment destroys the one held until now, so for
    // a moment both exist.
    components.photoWall = std::make_unique<PhotoWallComponent>(server, flags, std::move(postJob), downloads);
    components.camera = std::make_unique<CameraComponent>();
}

void installToolComponents(HubComponents& components, MessageServer& server, ToolModeFlags& flags)
{
    // Brush, spotlight and magnifier share one flags object, so each sees the same tool modes;
    // every adapter has its own links to the one server.
    components.brush = std::make_unique<OverlayComponent>(server, flags);
    components.blackScreen = std::make_unique<BlackScreenComponent>(server);
    components.spotlight = std::make_unique<SpotlightComponent>(server, flags);
    components.magnifier = std::make_unique<MagnifierComponent>(server, flags);
}

PlayerOverlay* playerOverlay(HubComponents& components)
{
    // The set knows the brush only as a BrushOverlay; the cast finds the adapter that is a
    // PlayerOverlay as well. An empty pointer or a null component yields null, so callers must
    // check.
    return dynamic_cast<OverlayComponent*>(components.brush.get());
}

void releaseToolWindows(HubComponents& components)
{
    // Each assignment destroys one adapter with its window, the brush first. Code that still calls
    // through the set then meets a null component instead of a destroyed window.
    components.brush = components::makeNullBrushOverlay();
    components.blackScreen = components::makeNullBlackScreen();
    components.spotlight = components::makeNullSpotlight();
    components.magnifier = components::makeNullMagnifier();
    components.photoWall = components::makeNullPhotoWall();
    components.camera = components::makeNullCamera();
}
