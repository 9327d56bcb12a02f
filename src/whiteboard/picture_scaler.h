#pragma once
// The picture scaler: a libswscale context reused while the sizes stay the
// same (fast bilinear, BGRA to BGRA) and the destination buffer it writes.
// One state per picture item; the thread that owns the item calls.
#include <cstdint>

struct SwsContext;

struct ScalerState {
    SwsContext* context = nullptr;
    uint8_t* destination = nullptr;  // av_image_alloc'd, alignment 1, rows of 4 x width bytes
    int sourceWidth = 0;
    int sourceHeight = 0;
    int destinationWidth = 0;
    int destinationHeight = 0;
    int sourceFormat = -1;
    int destinationFormat = -1;
};

// Widest and tallest scaled copy accepted.
constexpr int kMaxScaledSide = 12000;

// Scales `source` (BGRA rows of `sourceStride` bytes) into `destination`
// (dstW x 4 bytes per row). False for an empty source, a destination side
// above kMaxScaledSide, or a context that cannot be made.
bool scaleImage(ScalerState& state, const uint8_t* source, int sourceStride, int srcW, int srcH,
                uint8_t* destination, int dstW, int dstH);
// Scales into the state's own destination, allocated (or re-allocated when
// the size changed) here; false also when that allocation fails.
bool scaleImageToBuffer(ScalerState& state, const uint8_t* source, int sourceStride, int srcW, int srcH,
                        int dstW, int dstH);
void freeScaler(ScalerState& state);
