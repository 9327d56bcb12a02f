#pragma once
// The photo wall: a full-screen window showing the pictures a client names
// by URL, one at a time, with page turns and zoom keys from the client, and
// locally a drag of the zoomed view and a rotate button. Drawn through an
// SDL renderer on an SdlView that fills the window.
//
// Threads: the components::PhotoWall methods run on any thread (client
// receive threads call them): the list, index, zoom and pan change at once
// under PhotoWallState's lock, the shown flag and photoWallShown at once,
// and the window work is queued to the UI thread. Load jobs run on the
// worker pool and post UM_FRAME_READY. Everything else on the UI thread.
// Created hidden; owned by the application's components, destroyed after
// the worker pool has drained.
#include "hub/components/tool_windows.h"
#include "media/sdl_view.h"
#include "ui/tools/photo_loader.h"
#include "ui/tools/photo_wall_state.h"
#include "ui/tools/tool_links.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

struct SDL_Renderer;
struct SDL_Texture;

struct PhotoWallLinks {
    Broadcaster* broadcaster = nullptr;     // outlives the window
    ToolModeFlags* flags = nullptr;         // outlives the window
    PhotoDownloader* downloader = nullptr;  // outlives every load job
    // Runs a job on the worker pool (any thread).
    std::function<void(std::function<void()>)> postJob;
    // The documents folder's ".temp" (any thread).
    std::function<std::filesystem::path()> tempFolder;
    ToolScreen screen;
    SdlView::Drawing drawing = SdlView::Drawing::automatic;
};

class PhotoWallWnd : public QWidget, public components::PhotoWall {
public:
    explicit PhotoWallWnd(PhotoWallLinks links);
    ~PhotoWallWnd() override;

    // components::PhotoWall, any thread.
    void setPhotos(const std::vector<std::u16string>& urls, int index) override;
    void show(bool show) override;
    bool isShown() const override { return shown_.load(); }
    void turnPage(bool next) override;
    void zoomIn() override;
    void zoomOut() override;
    void post(int message, intptr_t wParam, intptr_t lParam) override;

    // For tests and benchmarks.
    PhotoWallState& state() { return core_->state; }
    SdlView& surface() { return *surface_; }
    // Called on the UI thread after each paint presented, with whether a
    // picture was in it (measurements).
    void setPresentedHook(std::function<void(bool picture)> hook) { presented_ = std::move(hook); }

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // What load jobs share with the window; they may outlive neither the
    // downloader nor, for their repaint request, the window (receiver_
    // goes null first).
    struct Core {
        PhotoWallState state;
        std::mutex receiverLock;
        QObject* receiver = nullptr;  // receiverLock
    };
    static void loadJob(const std::shared_ptr<Core>& core, PhotoDownloader* downloader,
                        const std::filesystem::path& tempFolder, const std::string& url);
    void schedule(const std::vector<PhotoItemRef>& items);
    void frameReady(int index);
    // UI thread: brings the window into agreement with shown_.
    void applyShown();
    void sendState(bool opened);
    void draw(SDL_Renderer* renderer, int width, int height);
    bool makePictureTexture(SDL_Renderer* renderer, const PhotoWallState::View& view);
    void releaseTextures();

    Broadcaster& broadcaster_;
    ToolModeFlags& flags_;
    PhotoDownloader* downloader_;
    std::function<void(std::function<void()>)> postJob_;
    std::function<std::filesystem::path()> tempFolder_;
    ToolScreen screen_;
    std::shared_ptr<Core> core_;
    std::atomic<bool> shown_{false};

    // UI thread only.
    SdlView* surface_ = nullptr;  // child filling the window
    std::function<void(bool)> presented_;
    bool dragging_ = false;
    QPoint pressPoint_;
    double panAtPressX_ = 0.5;
    double panAtPressY_ = 0.5;
    QImage buttonBitmap_;  // PNG resource 184, ARGB32
    SDL_Texture* buttonTexture_ = nullptr;
    SDL_Texture* pictureTexture_ = nullptr;
    std::weak_ptr<PhotoItem> textureItem_;
    uint64_t textureVersion_ = 0;
    double textureScale_ = 1.0;  // texture pixels per picture pixel (below 1 when scaled down)
};
