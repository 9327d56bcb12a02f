#pragma once
// RendererOutput: the video surface's picture through its view's SDL
// renderer (bound to the native window, or SDL's software renderer on the
// surface that Qt paints): the picture goes up to one streaming texture
// (A,R,G,B words, or I,Y,U,V planes for YUV 4:2:0 pictures, which the
// renderer converts while it draws) when it is new to the output, then is
// copied at its place, turned, with the icon's texture over it, and
// presented. It draws any frame; it is the surface's last output. A failed
// SDL call ends the draw before the present (draw false, logged once for its
// kind).
//
// The textures belong to the view's renderer: the view's release handler
// must call release() before the renderer goes. Threads: the UI thread.
#include "media/video_output.h"

struct SDL_Renderer;
struct SDL_Texture;
class SdlView;

class RendererOutput : public VideoOutput {
public:
    explicit RendererOutput(SdlView& view) : view_(view) {}
    ~RendererOutput() override { release(); }
    RendererOutput(const RendererOutput&) = delete;
    RendererOutput& operator=(const RendererOutput&) = delete;

    const char* name() const override { return "renderer"; }
    bool turns() const override { return true; }
    // Not now while the view has no renderer (it falls back to its
    // software surface from the next paint on).
    Readiness prepare(WId window, int width, int height) override;
    // False when the picture's texture cannot be made or filled, or a copy
    // or the clear fails: nothing is presented, the window keeps what it
    // showed, and the next draw tries again.
    bool draw(const VideoDraw& frame) override;
    void release() override;

private:
    // What failed, for the log line that each kind gets once.
    enum Failure : unsigned { textureMade = 1, textureFilled = 2, cleared = 4, copied = 8 };
    // Logs `what` failed with SDL's reason, the first time for `kind`;
    // returns false for the caller to hand on.
    bool failed(Failure kind, const char* what);
    bool upload(const AVFrame* picture);
    void dropPictureTexture();
    void makeIconTexture(const QImage& icon);

    SdlView& view_;
    SDL_Renderer* renderer_ = nullptr; // the view's, during a paint
    int outputWidth_ = 0;              // its width in pixels
    SDL_Texture* pictureTexture_ = nullptr;
    SDL_Texture* iconTexture_ = nullptr;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    bool textureYuv_ = false;
    uint64_t textureSerial_ = 0; // the picture the texture holds; 0 none
    unsigned logged_ = 0;        // the Failure kinds logged so far
};
