// What one start of the screen encoder makes of its settings.
#include "media/screen_encode_service.h"

#include <algorithm>
#include <cmath>

namespace {

// The width capped at maxWidth, the height in proportion (integer division),
// even, capped at maxHeight; the width made even too, as 4:2:0 needs.
void fitRule(int captureWidth, int captureHeight, int maxWidth, int maxHeight, int* width, int* height)
{
    int w = std::min(captureWidth, maxWidth);
    int h = static_cast<int>(static_cast<int64_t>(captureHeight) * w / captureWidth) & ~1;
    *width = w & ~1;
    *height = std::min(h, maxHeight);
}

}  // namespace

int screenEncodeFrameRate(int frameRate, int screenHeight)
{
    int fps = std::clamp(frameRate, 5, 30);
    if (screenHeight > 2048 && fps > 15)
        fps = 15;
    return fps;
}

int screenEncodeLevel(int quality) { return std::clamp(quality, 0, 2); }

int screenEncodeBitrate(int fps, int level)
{
    return static_cast<int>(std::sqrt(fps / 5.0) * 256000.0 * (level + 1));
}

void screenEncodeOutputSize(int captureWidth, int captureHeight, int level, const std::string& edition, int* width,
                            int* height)
{
    *width = *height = 0;
    if (captureWidth <= 0 || captureHeight <= 0)
        return;
    if (level >= 2) {
        fitRule(captureWidth, captureHeight, 1920, 1080, width, height);
    } else if (level == 1 || edition == "zavun") {
        fitRule(captureWidth, captureHeight, 1366, 768, width, height);
    } else {
        *width = 1280;  // whatever the screen's aspect
        *height = 720;
    }
}

ScreenStreamDescription describeScreenStream(int screenWidth, int screenHeight, const ScreenEncodeSettings& settings)
{
    ScreenStreamDescription d;
    d.frameRate = screenEncodeFrameRate(settings.frameRate, screenHeight);
    int level = screenEncodeLevel(settings.quality);
    d.bitrate = screenEncodeBitrate(d.frameRate, level);
    screenEncodeOutputSize(screenWidth, screenHeight, level, settings.edition, &d.width, &d.height);
    return d;
}
