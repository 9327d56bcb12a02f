#include "media/media_player_engine.h"

#include "media/frame_converter.h"
#include "media/media_player_geometry.h"
#include "media/video_static.h"

bool PlayerEngine::handPicture(const AVFrame* frame, FrameConverter& converter, AVPixelFormat order,
                               uint64_t number)
{
    const int width = frame->width;
    const int height = frame->height;
    const bool miracast = sink_.controllingTag && sink_.controllingTag() == "win_mira";
    const auto size = computeOutputSize(width, height, sink_.screen.width(), sink_.screen.height(), miracast);
    if (!size)
        return false;
    // B,G,R,A pictures of the decoder's own size need no conversion here:
    // the decoder's YUV planes go to the surface as they are and the
    // renderer converts them while it draws.
    const bool planar = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
    if (order == AV_PIX_FMT_BGRA && planar && size->width == width && size->height == height)
        return sink_.surface->presentFrame(ff::keepFrame(frame), number);
    // Otherwise the converter writes straight into a picture of the surface.
    ff::FramePtr picture = sink_.surface->pictureBuffer(size->width, size->height, order);
    if (!picture || !converter.convertFrame(frame, picture.get()))
        return false;
    return sink_.surface->presentFrame(std::move(picture), number);
}
