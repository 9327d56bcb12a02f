#pragma once
// CVideoStatic: the video surface. Worker threads hand it one picture at a
// time: 32-bit pixels shown as bytes B,G,R,A, or the decoder's own YUV 4:2:0
// planes, which the renderer converts while it draws. It keeps only the
// newest picture that no paint has shown yet and draws it on the UI thread
// through an SDL renderer, fitted and centred, turned by multiples of 90
// degrees, with the close icon (48 x 48) in the top-right corner unless the
// controlling client is the Miracast companion ("win_mira"), for which the
// picture is stretched.
//
// Drawing: on a native X11 window with the picture unturned, converted and
// scaled on the UI thread (swscale, slice threads) into an image shared with
// the X server and put from there, with no renderer between (the renderer's
// present on a software rasteriser costs more than a whole picture's time);
// otherwise through SdlView's binding (the renderer on the native window, or
// SDL's software renderer on a surface that Qt paints).
//
// Threads: pictureBuffer, presentFrame, updateFrame, clear and setRotation
// from any thread; everything else, and every SDL call, on the UI thread. The
// lock is held only to hand a picture over (a pointer swap); the upload to
// the texture and the draw run outside it, so a worker never waits for a
// paint. The owner stops the threads that hand pictures over before it
// destroys the control.
#include "capture/common/my_mutex.h"
#include "media/ff_helpers.h"
#include "media/sdl_view.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <string>

#include "media/video_geometry.h"

#include <memory>

class FrameConverter;
class X11ShmOutput;
struct SDL_Renderer;
struct SDL_Texture;

class CVideoStatic : public SdlView {
public:
    // `drawing` automatic: a native window on the xcb platform, the software
    // surface elsewhere.
    explicit CVideoStatic(QWidget* parent = nullptr, Drawing drawing = Drawing::automatic);
    ~CVideoStatic() override;

    // Copies width x height pixels (4 bytes each, B,G,R,A) and asks for a
    // repaint. Null pixels, or a size below 1 or above 12000 either way, do
    // nothing. Only the latest picture is kept: one that is replaced before a
    // paint showed it counts in replacedPictures(). `pictureNumber` is the
    // caller's number for the picture, handed to the presented hook.
    void updateFrame(int width, int height, const unsigned char* pixels, uint64_t pictureNumber = 0);
    // A writable picture of width x height in `format` for a worker to fill
    // and hand to presentFrame: one that a paint has uploaded already when
    // it fits, so converting costs no allocation. Null when the size is
    // refused (as updateFrame) or memory runs out.
    ff::FramePtr pictureBuffer(int width, int height, AVPixelFormat format);
    // Hands a picture over and asks for a repaint; the surface keeps the
    // reference. Formats: AV_PIX_FMT_BGRA, AV_PIX_FMT_RGBA (its bytes are
    // drawn as B,G,R,A), AV_PIX_FMT_YUV420P and AV_PIX_FMT_YUVJ420P; other
    // formats and refused sizes are dropped (false).
    bool presentFrame(ff::FramePtr frame, uint64_t pictureNumber);
    // Forgets the picture and the rotation; the next paint is black and
    // makes the icon again according to the tag at that time.
    void clear();
    // Clockwise degrees, a multiple of 90; used from the next paint on.
    void setRotation(int degrees);
    int rotation() const;
    // Where the paint reads the controlling client's tag (called on the UI
    // thread, outside the control's lock); none means "".
    void setControllingTagSource(std::function<std::string()> source);

    // Called on the UI thread right after a paint presented a new picture,
    // with that picture's number (measurements; none by default).
    void setPresentedHook(std::function<void(uint64_t pictureNumber)> hook);
    // Pictures that a newer one replaced before they were painted.
    uint64_t replacedPictures() const;
    // The caller's number of the picture presented last and when the draw
    // that presented it ended (steady clock, microseconds); zeros before
    // the first. Any thread.
    struct Presented {
        uint64_t number = 0;
        int64_t atUs = 0;
    };
    Presented lastPresented() const;

protected:
    bool event(QEvent* e) override;

private:
    // The Miracast companion's tag: its pictures are stretched, no icon.
    static constexpr const char* kMiracastTag = "win_mira";
    // UM_FRAME_READY: repaint the whole control.
    void onFrameReady();
    // What a paint takes from the workers' side, and hands back after.
    struct PaintState {
        std::string tag;
        ff::FramePtr fresh;  // the picture new to this paint, if any
        std::function<void(uint64_t)> presented;
        uint64_t number = 0;
        bool hasPicture = false;
        bool dropTextures = false;
        int rotation = 0;
    };
    PaintState takePaintState();
    // Keeps the fresh picture as the one shown, then the presented hook.
    void finishPaint(PaintState& state);
    // SdlView's draw handler: the picture, then the presented hook.
    void draw(SDL_Renderer* renderer, int width, int height);
    // SdlView's native draw handler (video_static_native.cpp): false when
    // the picture is turned or the window cannot take a shared image.
    bool drawNative(WId window, int width, int height);
    // Scales `picture` into the shared image (width x height) at `place`,
    // the close icon on top when `icon`.
    void composeNative(const AVFrame* picture, const VideoRect& place, bool icon, int width, int height);
    void releaseNative();
    // Draws with the renderer for the controlling client's `tag`: uploads
    // `fresh` (when not null) first. UI thread, outside the lock.
    void drawItem(const std::string& tag, const AVFrame* fresh, bool hasPicture, int rotation);
    void destroyTextures();
    void makeIconTexture();
    bool uploadPicture(const AVFrame* frame);

    mutable MyMutex lock_;
    // Guarded by lock_: the current picture and what the paint must do.
    int width_ = 0;
    int height_ = 0;
    int depth_ = 0;
    int rotation_ = 0;
    ff::FramePtr pending_; // newest picture not yet uploaded
    ff::FramePtr spare_;   // an uploaded picture, for pictureBuffer to reuse
    bool dropTextures_ = false;
    uint64_t pictureNumber_ = 0;
    uint64_t replaced_ = 0;
    Presented lastPresented_;
    std::function<void(uint64_t)> presentedHook_;
    std::function<std::string()> tagSource_;

    // UI thread only; the renderer and its size are valid during a draw.
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* pictureTexture_ = nullptr;
    SDL_Texture* iconTexture_ = nullptr;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    bool textureYuv_ = false;
    bool textureStale_ = false; // native paints showed newer pictures
    std::unique_ptr<X11ShmOutput> nativeOutput_;
    std::unique_ptr<FrameConverter> nativeConverter_;
    bool nativeRefused_ = false; // no X connection or shared image: the renderer draws
    WId nativeBadWindow_ = 0;    // a window the shared image cannot draw
    VideoRect nativePlace_;      // where the image holds the picture; empty: all black
    bool nativeIcon_ = false;    // the image holds the close icon
    ff::FramePtr shown_; // the picture in the texture
    int rendererWidth_ = 0;
    int rendererHeight_ = 0;
    QImage iconBitmap_; // PNG resource 168, ARGB32
};
