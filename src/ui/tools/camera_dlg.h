#pragma once
// The camera window: a small frameless tool window on top showing a camera
// of the PC. Each request moves to the next usable camera (virtual cameras
// and screen-capture devices are skipped by name); past the last one the
// window hides. The teacher moves it with any press, resizes it at its
// edges and toggles full screen with a double click; its size and place
// outside full screen are kept in the profile (client size and top-left
// corner, stored and applied alike).
//
// Threads: UI thread, except the capture thread, which converts each frame
// into the published picture under `lock_` and asks for a repaint. At most
// one capture thread runs: a new one starts only after the old one joined.
// Created hidden; owned by the application's components.
#include "capture/common/my_mutex.h"
#include "hub/components/tool_windows.h"
#include "media/sdl_view.h"
#include "platform/camera_kit.h"
#include "ui/tools/tool_links.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct SDL_Renderer;
struct SDL_Texture;

struct CameraLinks {
    CameraKit* kit = nullptr;  // outlives the window
    // Profile values of section SET ("CAMERAWIDTH", "CAMERAHEIGHT",
    // "CAMERAX", "CAMERAY"); UI thread.
    std::function<int(const char* key)> readInt;
    std::function<void(const char* key, int value)> writeInt;
    ToolScreen screen;  // the monitor and the clock
    SdlView::Drawing drawing = SdlView::Drawing::automatic;
};

// True when the camera named `name` is skipped: its lower-cased name holds
// a match of "^virtual|screen|corel|v-cam|pgm" (a search).
bool cameraNameSkipped(const std::string& name);

// Where a width x height window goes for the saved corner (x, y): each
// coordinate limited to the monitor, 0 (the monitor's edge) when it does
// not fit.
QPoint cameraWindowOrigin(const QRect& monitor, int x, int y, int width, int height);

class CameraDlg : public QWidget, public components::Camera {
public:
    static constexpr int kMinWidth = 200;
    static constexpr int kMinHeight = 150;
    static constexpr int kNoticeMs = 3000;        // the no-camera notice stays this long after its first paint
    static constexpr int kToggleQuietMs = 500;    // moves this soon after a toggle are not stored
    static constexpr int kFrameWaitMs = 10;       // one frame wait of the capture thread
    static constexpr const char* kNoCameraText = "没有找到摄像头";

    explicit CameraDlg(CameraLinks links);
    ~CameraDlg() override;  // stops the capture

    // components::Camera
    bool nextCamera() override;
    // true: shows the window at its saved place; false: stops the capture
    // (joins its thread) and hides the window, keeping the camera index.
    void showCamera(bool show) override;

    // State, for tests.
    int cameraIndex() const { return cameraIndex_; }
    bool isFullScreen() const { return fullScreen_; }
    bool capturing() const { return !stopped_.load(); }
    bool noticeShown() const { return notice_; }
    SdlView& surface() { return *surface_; }
    // Ends the no-camera notice now, as its timer would.
    void endNotice();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void stopCapture();
    void startCapture(int device);
    void captureThread(int device, int width, int height);
    void requestRepaint();
    void showWindow(bool show);
    void showNotice();
    QRect savedPlace() const;
    void toggleFullScreen();
    Qt::Edges edgesAt(QPoint p) const;
    void draw(SDL_Renderer* renderer, int width, int height);
    void drawNotice(SDL_Renderer* renderer, int width, int height);
    void releaseTextures();

    CameraKit& kit_;
    std::function<int(const char*)> readInt_;
    std::function<void(const char*, int)> writeInt_;
    ToolScreen screen_;

    int cameraIndex_ = -1;
    std::thread thread_;
    std::atomic<bool> stopped_{true};
    std::atomic<bool> repaintPending_{false};
    bool fullScreen_ = false;
    int64_t lastToggleMs_ = 0;

    // Guarded by lock_: the picture the capture thread fills (B,G,R,A rows
    // of width x 4 bytes); empty when none is published.
    mutable MyMutex lock_;
    std::vector<uint8_t> picture_;
    int width_ = 0;
    int height_ = 0;
    bool pictureChanged_ = false;

    // UI thread only.
    SdlView* surface_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    SDL_Texture* noticeTexture_ = nullptr;
    bool notice_ = false;
    bool noticePresented_ = false;  // the shown notice has been painted once
    QTimer noticeTimer_;
    // A move or resize by hand (no window manager took it over).
    enum class Drag { none, move, resize } drag_ = Drag::none;
    Qt::Edges dragEdges_;
    QPoint dragStartGlobal_;
    QRect dragStartGeometry_;
};
