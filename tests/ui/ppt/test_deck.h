#pragma once
// The test presentation: three slides with red, green and blue backgrounds,
// written as flat ODP and converted to PowerPoint's format by soffice.
#include <filesystem>

namespace ppt_test {

// <folder>/deck.pptx, or an empty path when soffice failed.
std::filesystem::path makeDeck(const std::filesystem::path& folder);

}  // namespace ppt_test
