#pragma once
// The test presentation: slides with red, green, blue, yellow and magenta
// backgrounds in that order, written as flat ODP and converted to
// PowerPoint's format by soffice.
#include <filesystem>
#include <set>

namespace ppt_test {

inline constexpr long kSlideColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF};

// The background of document slide `slide` (1 to 12): kSlideColours first.
long slideColour(int slide);

// <folder>/deck.pptx with `slides` slides (1 to 12), those in `hidden`
// (document numbers) hidden from the show; an empty path when soffice failed.
std::filesystem::path makeDeck(const std::filesystem::path& folder, int slides = 3, const std::set<int>& hidden = {});

}  // namespace ppt_test
