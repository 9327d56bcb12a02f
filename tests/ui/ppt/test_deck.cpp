/*
 * Makes the presentation that the slide-show tests open, and gives the colour by which a screen
 * pixel tells which slide is up. makeDeck writes flat ODP text whose page styles take their fill
 * from slideColour, then has soffice convert it. Both functions keep to the same slide range, so
 * each page written has a colour of its own.
 */
#include "test_deck.h"

#include "platform/spawn.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace ppt_test {

namespace fs = std::filesystem;

namespace {
// Continues kSlideColours from slide 6 on. The values must differ from one another and from the
// first five, or two slides would look alike to a test.
constexpr long kMoreColours[] = {0x00FFFF, 0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080};
// 5 + 7 = 12 slides; a colour added to either table raises the limit.
constexpr int kMaxSlides = static_cast<int>(std::size(kSlideColours) + std::size(kMoreColours));
}  // namespace

long slideColour(int slide) {
    // -1 lies outside the 24-bit colours, so it matches no slide.
    if (slide < 1 || slide > kMaxSlides) return -1;
    const size_t i = static_cast<size_t>(slide - 1);
    // Slide 7 has i = 6, past the first five, and takes kMoreColours[1], 0x800000.
    return i < std::size(kSlideColours) ? kSlideColours[i] : kMoreColours[i - std::size(kSlideColours)];
}

// A flat ODP with one coloured background per slide, then PowerPoint's format.
fs::path makeDeck(const fs::path& folder, int slides, const std::set<int>& hidden) {
    // Checked before the file is opened: 0 or 13 slides leave nothing on disk.
    if (slides < 1 || slides > kMaxSlides) return {};
    std::ofstream out(folder / "deck.fodp");
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
           " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
           " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
           " xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\""
           " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
           " office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.presentation\">\n"
           "<office:automatic-styles><style:page-layout style:name=\"PM1\"><style:page-layout-properties"
           " fo:page-width=\"28cm\" fo:page-height=\"15.75cm\"/></style:page-layout>\n";
    for (int i = 0; i < slides; ++i) {
        char colour[8];
        // Eight bytes hold '#', six hex digits and the terminator.
        std::snprintf(colour, sizeof colour, "#%06lx", slideColour(i + 1));
        // Style names count from 0 but `hidden` counts from 1: s3 is the style of slide 4.
        out << "<style:style style:name=\"s" << i << "\" style:family=\"drawing-page\"><style:drawing-page-properties"
            << " draw:fill=\"solid\" draw:fill-color=\"" << colour << "\" presentation:background-visible=\"true\""
            << (hidden.count(i + 1) ? " presentation:visibility=\"hidden\"" : "") << "/></style:style>\n";
    }
    out << "</office:automatic-styles><office:master-styles><style:master-page style:name=\"Default\""
           " style:page-layout-name=\"PM1\"/></office:master-styles><office:body><office:presentation>\n";
    for (int i = 0; i < slides; ++i)
        out << "<draw:page draw:name=\"p" << i << "\" draw:style-name=\"s" << i << "\" draw:master-page-name=\"Default\"/>\n";
    out << "</office:presentation></office:body></office:document>\n";
    // Flushes the text to disk before soffice reads it.
    out.close();
    SpawnRequest convert;
    convert.program = "/usr/bin/soffice";
    // A profile of its own keeps the conversion apart from an office already running, which would
    // otherwise take over the request.
    convert.arguments = {"-env:UserInstallation=file://" + (folder / "convert-profile").string(), "--headless",
                         "--convert-to", "pptx", "--outdir", folder.string(), (folder / "deck.fodp").string()};
    auto process = spawnProcess(convert);
    if (!process || !process->waitFor(120000)) return {};
    return folder / "deck.pptx";
}

}  // namespace ppt_test
