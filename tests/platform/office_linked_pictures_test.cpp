// Which picture references of an ODF document lie outside it (the OOXML
// relationships are read in tests/ui/ppt/office_links_test.cpp, on the
// documents the offices open).
#include "platform/office_linked_pictures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// Each case is written out as a one-frame flat document and counted alone, so the result for one
// href cannot hide behind another's.
TEST(OfficeLinkedPictures, countsTheReferencesOfAFlatDocumentThatLeaveIt)
{
    struct Case {
        const char* element;
        const char* href;
        int linked;
    };
    // Schemes, absolute paths and a climb through ".." count as outside; paths below the document
    // and a bare "#" fragment do not. The last row shows that the element name must match whole,
    // since draw:image-map merely begins with draw:image.
    const Case cases[] = {
        {"draw:image", "http://198.18.1.1/a.png", 1},
        {"draw:image", "file:///home/user/private.png", 1},
        {"draw:image", "/home/user/private.png", 1},
        {"draw:image", "../outside.png", 1},
        {"draw:fill-image", "https://198.18.1.1/fill.png", 1},
        {"draw:image", "Pictures/10000000.png", 0},
        {"draw:image", "./ObjectReplacements/Object 1", 0},
        {"draw:image", "#inside", 0},
        {"draw:image-map", "http://198.18.1.1/not-a-picture", 0},
    };
    const fs::path file = fs::temp_directory_path() / ("linked-pictures-" + std::to_string(getpid()) + ".fodp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        {
            // The inner block closes the stream, which flushes the text to disk before
            // countLinkedPictures opens the file.
            std::ofstream out(file);
            out << "<office:document><office:body><draw:frame>\n<" << c.element << "\n xlink:type=\"simple\" xlink:href=\""
                << c.href << "\"/></draw:frame></office:body></office:document>";
        }
        EXPECT_EQ(countLinkedPictures(file), c.linked);
    }
    fs::remove(file);
    EXPECT_EQ(countLinkedPictures(file), 0) << "a file that is not there";
}
