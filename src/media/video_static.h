#pragma once
// CVideoStatic: the video surface. Worker threads hand it one picture at a
// time: 32-bit pixels shown as bytes B,G,R,A, or the decoder's own YUV 4:2:0
// planes, which the output converts while it draws. It keeps only the
// newest picture that no paint has shown yet and draws it on the UI thread,
// fitted and centred, turned by multiples of 90
// degrees, with the close icon (48 x 48) in the top-right corner unless the
// controlling client is the Miracast companion ("win_mira"), for which the
// picture is stretched.
//
// Drawing: the surface keeps the picture and picks one output for each
// paint (media/video_output.h): on a native X11 window with the picture
// unturned the image shared with the X server (SharedImageOutput), otherwise
// the view's SDL renderer (RendererOutput: bound to the native window, or
// SDL's software renderer on a surface that Qt paints). A frame the shared
// image fails to draw (a failed conversion) goes to the renderer in the same
// paint; a fresh picture that no output could draw is dropped and the last
// good picture is drawn again. An output that gives up for good is dropped
// and the renderer draws from then on, starting with the frame the other
// could not show.
//
// Threads: pictureBuffer, presentFrame, updateFrame, clear, setRotation,
// lastPresented and paintedPlacement from any thread; everything else, and every SDL call, on the UI thread. The
// lock is held only to hand a picture over (a pointer swap); the draw runs
// outside it, so a worker never waits for a paint. The owner stops the
// threads that hand pictures over before it destroys the control.
#include "capture/common/my_mutex.h"
#include "media/ff_helpers.h"
#include "media/sdl_view.h"
#include "media/video_output.h"
#include "media/video_output_renderer.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
    // and hand to presentFrame: one that a paint has shown already when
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
    // Clockwise degrees, a multiple of 90. A change asks for a repaint, so
    // the picture on the screen turns without waiting for the next one.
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

    // Where the last paint that drew put the picture: the window's and the
    // picture's size, the rotation and whether it was stretched (the input of
    // pointOnPicture), and the rectangle and angle handed to the output.
    // `shown` false: that paint drew the window black (no picture), or none
    // drew yet, or clear() came after it. Any thread; written on the UI thread right after the output
    // drew, so a touch mapped with it lands where the screen shows the
    // picture, also between a rotation and the next paint.
    struct Placement {
        bool shown = false;
        int windowWidth = 0, windowHeight = 0;   // pixels
        int pictureWidth = 0, pictureHeight = 0; // pixels
        int rotation = 0;                        // clockwise degrees
        bool stretched = false;                  // the Miracast companion's picture
        VideoPlacement place;
    };
    Placement paintedPlacement() const;
    // The name of the output that drew the last paint that drew ("shared
    // image", "renderer"); "" before the first. UI thread.
    const char* drawnBy() const { return drawnBy_ ? drawnBy_->name() : ""; }

    // Puts `output` in the place of the shared image, the output tried
    // first for unturned pictures on the native window (null: none).
    // Tests and measurements; UI thread.
    void setSharedOutput(std::unique_ptr<VideoOutput> output);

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
        bool dropOutputs = false;
        int rotation = 0;
    };
    PaintState takePaintState();
    // The frame a paint shows for `state` on a window of width x height.
    VideoDraw frameFor(const PaintState& state, int width, int height);
    // SdlView's paint handler: one output draws the frame, then the
    // presented hook.
    Painted paint(WId window, int width, int height);
    // The first output that draws `frame`, null when none did; `failed` is
    // set when one was ready and its draw failed.
    VideoOutput* drawThroughOutputs(const VideoDraw& frame, WId window, int width, int height, bool& failed);
    void recordPlacement(const PaintState& state, const VideoDraw& frame, int width, int height);
    // Keeps the fresh picture as the one shown, then the presented hook.
    void finishPaint(PaintState& state, uint64_t serial);
    // A paint that could not draw: its fresh picture goes back to the slot.
    void putBack(PaintState& state);
    void releaseOutputs();

    mutable MyMutex lock_;
    // Guarded by lock_: the current picture and what the paint must do.
    int width_ = 0;
    int height_ = 0;
    int depth_ = 0;
    int rotation_ = 0;
    ff::FramePtr pending_; // newest picture not yet painted
    ff::FramePtr spare_;   // a painted picture, for pictureBuffer to reuse
    bool dropOutputs_ = false;
    bool turned_ = false; // a rotation no paint has taken yet
    uint64_t pictureNumber_ = 0;
    uint64_t replaced_ = 0;
    Presented lastPresented_;
    Placement placement_;
    std::function<void(uint64_t)> presentedHook_;
    std::function<std::string()> tagSource_;

    // UI thread only.
    std::unique_ptr<VideoOutput> shared_; // tried first; gone once it gave up
    RendererOutput renderer_;             // draws what the other cannot
    VideoOutput* drawnBy_ = nullptr;      // the output of the last paint that drew
    ff::FramePtr shown_;         // the picture painted last
    uint64_t shownSerial_ = 0;   // its number among the painted pictures
    uint64_t serials_ = 0;       // pictures painted, for the outputs' numbers
    bool iconMade_ = false;      // the icon shows from a paint for another client than "win_mira" on, until clear
    QImage iconBitmap_;          // PNG resource 168, ARGB32
};
