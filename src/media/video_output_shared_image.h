#pragma once
// SharedImageOutput: the video surface's picture on a native X11 window
// without a renderer. The picture is converted and scaled on the UI thread
// (swscale, slice threads) into an image shared with the X server
// (X11ShmOutput, a connection of its own), fitted on black with the close
// icon blended on top, and put into the window; a draw ends when the server
// has copied it. Only unturned pictures: the renderer draws turned ones (a
// renderer's present on a software rasteriser costs more than a whole
// picture's time, which this path avoids).
//
// A window the image cannot draw (another visual) is left to the renderer
// (notNow, remembered). A picture the conversion fails on is not put (draw
// false, logged once): the renderer gets it, and the next picture is tried
// here again. A server that refuses the shared memory or a broken
// connection (never), or a put that fails (draw false, then never), end this
// output.
//
// Threads: the UI thread.
#include "media/video_output.h"

#include <memory>

class FrameConverter;
class X11ShmOutput;
struct _XDisplay;

class SharedImageOutput : public VideoOutput {
public:
    // The output for the toolkit's X display; null when the application
    // has none (another platform).
    static std::unique_ptr<VideoOutput> forToolkitDisplay();

    // `toolkitDisplay`: the toolkit's connection, flushed before the
    // output's own connection asks the server about a window.
    explicit SharedImageOutput(_XDisplay* toolkitDisplay);
    ~SharedImageOutput() override;
    SharedImageOutput(const SharedImageOutput&) = delete;
    SharedImageOutput& operator=(const SharedImageOutput&) = delete;

    const char* name() const override { return "shared image"; }
    bool turns() const override { return false; }
    Readiness prepare(WId window, int width, int height) override;
    bool draw(const VideoDraw& frame) override;
    void release() override;

protected:
    // Converts and scales `source` into `target` (a writable B,G,R,A picture
    // inside the image). False when the conversion failed. Virtual for the
    // tests, which make it fail on cue.
    virtual bool convert(const AVFrame* source, AVFrame* target);

private:
    // Scales `picture` into the image at `place`, the icon on top. False
    // when the conversion failed (the place then holds no picture).
    bool compose(const AVFrame* picture, const VideoRect& place, const QImage* icon);

    _XDisplay* const toolkit_;
    std::unique_ptr<X11ShmOutput> image_;   // made by the first prepare
    std::unique_ptr<FrameConverter> converter_;
    WId badWindow_ = 0;     // a window the image cannot draw
    int width_ = 0;         // the window's size at the last prepare
    int height_ = 0;
    // What the image holds: the picture's number and place (empty: all
    // black) and whether the icon is on it.
    uint64_t serial_ = 0;
    VideoRect place_;
    bool icon_ = false;
    bool broken_ = false;          // a put failed: the connection is gone
    bool loggedConversion_ = false; // a failed conversion was logged
};
