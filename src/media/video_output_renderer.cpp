/*
 * Paints a picture and an optional icon through a borrowed SDL renderer, keeping both as textures
 * between paints. prepare fetches the renderer and has to answer ready before draw may use it.
 * draw uploads the picture when its serial differs from the texture's, then clears, copies and
 * presents. Errors that end a draw return before the present, while a missing icon texture just
 * leaves the icon out.
 */
#include "media/video_output_renderer.h"

#include "media/sdl_view.h"
#include "platform/logger.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <QImage>

#include <SDL.h>

namespace {

SDL_Rect toSdl(const VideoRect& r) { return SDL_Rect{r.x, r.y, r.width, r.height}; }

} // namespace

VideoOutput::Readiness RendererOutput::prepare(WId, int, int)
{
    int height = 0;
    // The renderer is fetched anew for each paint, and its width is kept because draw places the
    // icon by it; the height is not used.
    renderer_ = view_.paintRenderer(&outputWidth_, &height);
    return renderer_ ? Readiness::ready : Readiness::notNow;
}

bool RendererOutput::draw(const VideoDraw& frame)
{
    // The icon's texture is made once and kept until release, so a different icon image shows only
    // after a release.
    if (frame.icon && !iconTexture_)
        makeIconTexture(*frame.icon);
    // A black frame skips the upload and leaves the texture and its serial alone, so the same
    // picture can return without another upload.
    if (frame.picture && (frame.serial != textureSerial_ || !pictureTexture_)) {
        if (!upload(frame.picture)) {
            dropPictureTexture(); // a texture that did not take the picture must not show an older one
            return false;
        }
        textureSerial_ = frame.serial;
    }
    // The clear paints the bars around the picture black, and is the whole drawing when there is
    // no picture.
    if (SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255) != 0 || SDL_RenderClear(renderer_) != 0)
        return failed(cleared, "clear the window");
    if (frame.picture && pictureTexture_) {
        // The null centre passed below makes SDL turn the copy about the middle of the
        // destination, as the placement assumes.
        const SDL_Rect destination = toSdl(frame.place.destination);
        if (SDL_RenderCopyEx(renderer_, pictureTexture_, nullptr, &destination, frame.place.angle, nullptr,
                             SDL_FLIP_NONE) != 0)
            return failed(copied, "copy the picture");
        if (frame.icon && iconTexture_) {
            int iconWidth = 0, iconHeight = 0;
            SDL_QueryTexture(iconTexture_, nullptr, nullptr, &iconWidth, &iconHeight);
            const SDL_Rect icon = toSdl(closeIconRect(outputWidth_, iconWidth, iconHeight));
            if (SDL_RenderCopy(renderer_, iconTexture_, nullptr, &icon) != 0)
                return failed(copied, "copy the close icon");
        }
    }
    SDL_RenderPresent(renderer_);
    return true;
}

bool RendererOutput::failed(Failure kind, const char* what)
{
    // Each kind is one bit, and the picture and the icon share them: a logged failure to make the
    // icon's texture also silences a later one for the picture.
    if (!(logged_ & kind))
        logout("CVideoStatic: the renderer could not %s: %s (logged once)", what, SDL_GetError());
    logged_ |= kind;
    return false;
}

void RendererOutput::release()
{
    dropPictureTexture();
    if (iconTexture_)
        SDL_DestroyTexture(iconTexture_);
    iconTexture_ = nullptr;
    // With the renderer forgotten, a new prepare is needed before the next draw.
    renderer_ = nullptr;
}

void RendererOutput::dropPictureTexture()
{
    if (pictureTexture_)
        SDL_DestroyTexture(pictureTexture_);
    pictureTexture_ = nullptr;
    textureWidth_ = textureHeight_ = 0;
    textureSerial_ = 0;
}

void RendererOutput::makeIconTexture(const QImage& icon)
{
    if (icon.isNull())
        return;
    iconTexture_ =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, icon.width(), icon.height());
    // Without its texture the picture is drawn without the icon.
    if (!iconTexture_) {
        failed(textureMade, "make the close icon's texture");
        return;
    }
    // This mode multiplies the source colour by its alpha while drawing, which suits an icon that
    // is not premultiplied.
    SDL_SetTextureBlendMode(iconTexture_, SDL_BLENDMODE_BLEND);
    if (SDL_UpdateTexture(iconTexture_, nullptr, icon.constBits(), static_cast<int>(icon.bytesPerLine())) != 0) {
        failed(textureFilled, "fill the close icon's texture");
        // An unfilled texture must not be drawn; with the pointer null, the next draw with an icon
        // tries again.
        SDL_DestroyTexture(iconTexture_);
        iconTexture_ = nullptr;
    }
}

bool RendererOutput::upload(const AVFrame* picture)
{
    const bool yuv = isYuv420Format(picture->format);
    // A texture's size and format are fixed when it is made, so a change in either needs a new
    // one. Both YUV 4:2:0 formats count as the same here.
    if (pictureTexture_ && (textureWidth_ != picture->width || textureHeight_ != picture->height || textureYuv_ != yuv))
        dropPictureTexture();
    if (!pictureTexture_) {
        pictureTexture_ = SDL_CreateTexture(renderer_, yuv ? SDL_PIXELFORMAT_IYUV : SDL_PIXELFORMAT_ARGB8888,
                                            SDL_TEXTUREACCESS_STREAMING, picture->width, picture->height);
        if (!pictureTexture_)
            return failed(textureMade, "make a texture for the picture");
        textureWidth_ = picture->width;
        textureHeight_ = picture->height;
        textureYuv_ = yuv;
    }
    // The line sizes go along as pitches, so rows with padding at their end upload correctly.
    const int result =
        yuv ? SDL_UpdateYUVTexture(pictureTexture_, nullptr, picture->data[0], picture->linesize[0], picture->data[1],
                                   picture->linesize[1], picture->data[2], picture->linesize[2])
            : SDL_UpdateTexture(pictureTexture_, nullptr, picture->data[0], picture->linesize[0]);
    return result == 0 || failed(textureFilled, "fill the picture's texture");
}
