// libFuzzer entry for the pointer file decoders: any bytes either decode to a
// consistent pointer or are refused, and are never read out of bounds (run
// under AddressSanitizer). Seed it with resources/cursor/.
#include "platform/linux/cursor_file.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::optional<CursorFile> cursor = decodeCursorFile(std::span(data, size));
    if (!cursor)
        return 0;
    if (cursor->frames.empty() || cursor->steps.empty())
        std::abort();
    for (const CursorFrame& frame : cursor->frames)
        if (frame.width < 1 || frame.height < 1 || frame.width > cursor_limits::kMaxSide ||
            frame.height > cursor_limits::kMaxSide || frame.pixels.size() != size_t(frame.width) * frame.height ||
            frame.hotspotX < 0 || frame.hotspotX >= frame.width || frame.hotspotY < 0 ||
            frame.hotspotY >= frame.height)
            std::abort();
    for (const CursorStep& step : cursor->steps)
        if (step.frame >= cursor->frames.size())
            std::abort();
    return 0;
}
