#pragma once
// Slide counts and pictures from a presentation's PDF (poppler-cpp).
#include <string>

namespace zentrovel {

// Pages of the PDF; -1 when it cannot be read.
int countPages(const std::string& pdf);

// Renders every page `width` pixels wide into "<dir>/<md5>_%03d.png" (each
// written under a temporary name, then renamed). The page count, or 0.
int renderPages(const std::string& pdf, const std::string& dir, const std::string& md5, int width);

}  // namespace zentrovel
