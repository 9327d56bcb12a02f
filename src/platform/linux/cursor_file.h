#pragma once
// Decoders for the two Windows pointer file formats:
//  - ".cur": the icon container (type 2) whose directory entries carry a
//    hotspot; each entry's payload is a PNG or a bottom-up bitmap followed by
//    its 1-bit AND mask;
//  - ".ani": a RIFF "ACON" animation: "anih" header, optional "rate" (per-step
//    durations) and "seq " (per-step frame numbers), and a LIST "fram" of
//    "icon" chunks, each a .cur (or .ico) container.
// Pure functions on bytes: any thread may call them, nothing is shared. No X,
// no widgets (Qt Gui's QImage decodes PNG payloads). Every size, offset and
// count is checked against the bytes given: a malformed file gives no result
// and is never read out of bounds.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One picture: pixels 0xAARRGGBB with straight (not premultiplied) alpha,
// rows top to bottom. The hotspot always lies inside the picture.
struct CursorFrame {
    int width = 0;
    int height = 0;
    int hotspotX = 0;
    int hotspotY = 0;
    std::vector<uint32_t> pixels;
};

// One step of an animation: the frame shown and for how long, in jiffies
// (1/60 s).
struct CursorStep {
    size_t frame = 0;
    uint32_t jiffies = 0;
};

// A decoded pointer. A still pointer has one frame and one step of 0 jiffies;
// an animation has one step per "rate"/"seq " entry, each naming a frame.
struct CursorFile {
    std::vector<CursorFrame> frames;
    std::vector<CursorStep> steps;
};

namespace cursor_limits {
inline constexpr int kMaxSide = 256;                      // the container's largest picture
inline constexpr size_t kMaxFileBytes = 16u << 20;        // a pointer file is a few kilobytes
inline constexpr size_t kMaxFrames = 256;
inline constexpr size_t kMaxSteps = 1024;
inline constexpr size_t kMaxAnimationPixels = 4u << 20;   // summed over all steps
inline constexpr int kPreferredSide = 32;
}  // namespace cursor_limits

// Of several pictures in one container the one whose larger side is nearest
// `preferredSide` is used (a tie goes to the larger picture). On failure the
// result is empty and `error`, when given, says why in a few words.
std::optional<CursorFile> decodeCur(std::span<const uint8_t> bytes,
                                    int preferredSide = cursor_limits::kPreferredSide,
                                    std::string* error = nullptr);
std::optional<CursorFile> decodeAni(std::span<const uint8_t> bytes,
                                    int preferredSide = cursor_limits::kPreferredSide,
                                    std::string* error = nullptr);
// Chooses by content, not by name: "RIFF" starts an animation.
std::optional<CursorFile> decodeCursorFile(std::span<const uint8_t> bytes,
                                           int preferredSide = cursor_limits::kPreferredSide,
                                           std::string* error = nullptr);
// Reads a regular file of at most kMaxFileBytes (never blocks on a FIFO or a
// device) and decodes it.
std::optional<CursorFile> loadCursorFile(const std::filesystem::path& file,
                                         int preferredSide = cursor_limits::kPreferredSide,
                                         std::string* error = nullptr);
