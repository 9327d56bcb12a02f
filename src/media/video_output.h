#pragma once
// VideoOutput: one way for the video surface (CVideoStatic) to put its
// picture into its window. The surface keeps the picture; each paint picks
// one output and hands it the whole frame (the picture, where it goes, the
// close icon). An output keeps what makes the next draw cheap (textures, a
// shared image) until release. A frame an output could not draw goes to the
// next output in the same paint; when none draws it, the surface shows its
// last good picture again. An output that can draw no more says so at its
// next prepare, and the surface drops it.
//
// Implementations: SharedImageOutput (an image shared with the X server,
// unturned pictures on a native window) and RendererOutput (the view's SDL
// renderer, any picture).
//
// Threads: the UI thread only, inside the surface's paint (release also from
// the surface's destructor and from its view when the renderer goes).
#include "media/video_geometry.h"

#include <QtGui/qwindowdefs.h> // WId

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>

struct AVFrame;
class QImage;

// Whether a picture of this AVPixelFormat is drawn from YUV 4:2:0 planes.
inline bool isYuv420Format(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

// One frame of the window as the surface wants it shown.
struct VideoDraw {
    // B,G,R,A, R,G,B,A (its bytes drawn as B,G,R,A) or YUV 4:2:0 planes;
    // null: the window is black.
    const AVFrame* picture = nullptr;
    // The surface's number for the picture: a draw with the number of the
    // output's last draw shows the same pixels (an exposure, a new place).
    uint64_t serial = 0;
    // Where the picture goes, turned clockwise by place.angle degrees about
    // the rectangle's centre.
    VideoPlacement place;
    // The close icon (ARGB32, not premultiplied) drawn at its own size in
    // the top-right corner over the picture; null: none. Only with a picture.
    const QImage* icon = nullptr;
};

class VideoOutput {
public:
    enum class Readiness {
        ready,   // draw may follow
        notNow,  // not this window or not at this moment: another output draws this frame
        never,   // this output cannot draw any more: the surface drops it
    };

    virtual ~VideoOutput() = default;
    // For log lines.
    virtual const char* name() const = 0;
    // Whether it draws pictures turned by other than whole turns.
    virtual bool turns() const = 0;
    // Readies the output for `window` (its X id; 0: a view without a native
    // window) of width x height pixels.
    virtual Readiness prepare(WId window, int width, int height) = 0;
    // Draws `frame` into what prepare readied. False on a conversion or
    // render error, which the output logs once per kind of error: the window
    // was left as it was (nothing presented), and the caller shows the same
    // frame through another output or the last good picture. A failure that
    // ends the output for good makes its next prepare answer never.
    virtual bool draw(const VideoDraw& frame) = 0;
    // Gives back what it holds; the next prepare makes it anew.
    virtual void release() = 0;
};
