#pragma once
// FrameConverter: turns a decoded picture of any size and pixel format into a
// picture of the output size and format, keeping its scaler and its
// destination picture between calls while the parameters stay the same.
// One per converting thread; no lock. Sizes in pixels, line sizes in bytes.
extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>

struct AVFrame;
struct SwsContext;

// The media library's picture record: plane pointers and their line sizes.
struct FramePicture {
    uint8_t* data[4] = {};
    int linesize[4] = {};
};

class FrameConverter {
public:
    // Widths above this are refused (as are source widths below 1).
    static constexpr int kMaxWidth = 12000;

    // `threads`: how many threads convertFrame splits a picture among (1: the
    // calling thread alone; convert and scale always run on it alone).
    explicit FrameConverter(int threads = 1) : threads_(threads < 1 ? 1 : threads) {}
    ~FrameConverter() { release(); }
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // Converts into the converter's own picture (read it with getPicture).
    // False when refused, or when the picture or scaler cannot be made; the
    // picture is then unchanged or gone, never of a wrong size.
    bool convert(AVPixelFormat destinationFormat, int destinationWidth, int destinationHeight,
                 const uint8_t* const sourcePlanes[], const int sourceLineSizes[], int sourceWidth,
                 int sourceHeight, AVPixelFormat sourceFormat);

    // Scales into a destination that the caller owns, with the cached scaler.
    bool scale(const uint8_t* const sourcePlanes[], const int sourceLineSizes[], int sourceWidth,
               int sourceHeight, AVPixelFormat sourceFormat, uint8_t* const destinationPlanes[],
               const int destinationLineSizes[], int destinationWidth, int destinationHeight,
               AVPixelFormat destinationFormat);

    // Scales a reference-counted decoded picture into `destination`, a
    // writable picture whose width, height and format say what is wanted,
    // with the cached scaler, split among the converter's threads.
    bool convertFrame(const AVFrame* source, AVFrame* destination);

    // The converter's picture and its size and format; null planes before the
    // first successful convert.
    const FramePicture& getPicture(int* width, int* height, AVPixelFormat* format) const;

    // Frees the scaler and the picture.
    void release();

    // How many scalers were made so far (a reused scaler does not count).
    int scalerBuilds() const { return scalerBuilds_; }

private:
    static bool refused(int sourceWidth, int destinationWidth)
    {
        return sourceWidth < 1 || destinationWidth > kMaxWidth;
    }
    void freePicture();
    // The cached scaler for these parameters, made when they changed; false
    // when refused or when it cannot be made.
    bool prepareScaler(int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat, int destinationWidth,
                       int destinationHeight, AVPixelFormat destinationFormat);

    SwsContext* scaler_ = nullptr;
    FramePicture picture_;
    int sourceWidth_ = 0, sourceHeight_ = 0;
    int destinationWidth_ = 0, destinationHeight_ = 0;
    AVPixelFormat sourceFormat_ = AV_PIX_FMT_NONE, destinationFormat_ = AV_PIX_FMT_NONE;
    // What the picture was allocated for; kept apart from the scaler's
    // parameters because scale() may serve other destinations in between.
    int pictureWidth_ = 0, pictureHeight_ = 0;
    AVPixelFormat pictureFormat_ = AV_PIX_FMT_NONE;
    int scalerBuilds_ = 0;
    const int threads_;
};
