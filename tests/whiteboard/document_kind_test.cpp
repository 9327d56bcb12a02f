/*
 * Checks which document kind a path's suffix selects and which ending an export path gets, each as
 * a table run through one loop that names the failing input.
 */
#include "whiteboard/documents/document_kind.h"

#include <gtest/gtest.h>

#include <string>

TEST(DocumentKind, SuffixDecidesIgnoringCase)
{
    // A suffix needs a dot in the file name itself: "foopdf" has none and "/d.pdf/notes" has one
    // only in its folder, so both give None.
    const struct {
        const char* file;
        DocumentKind kind;
    } cases[] = {
        {"/d/a.JPG", DocumentKind::Picture}, {"b.png", DocumentKind::Picture}, {"c.Bmp", DocumentKind::Picture},
        {"d.gif", DocumentKind::Picture},    {"b.Pdf", DocumentKind::Pdf},     {"d.xps", DocumentKind::Pdf},
        {"c.docx", DocumentKind::Office},    {"e.PPT", DocumentKind::Office},  {"f.xlsx", DocumentKind::Office},
        {"e.csv", DocumentKind::None},       {"foopdf", DocumentKind::None},   {"/d.pdf/notes", DocumentKind::None},
        {"trailing.", DocumentKind::None},   {"a.jpeg", DocumentKind::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(documentKindOf(c.file), c.kind) << c.file;
}

TEST(DocumentKind, ExportNamesGetZipUnlessPdfOrZip)
{
    // The ending is appended, not swapped in: a.png becomes a.png.zip. An existing .PDF or .Zip
    // stays as typed, case included.
    const struct {
        const char* chosen;
        const char* path;
        bool zip;
    } cases[] = {
        {"/s/notes", "/s/notes.zip", true}, {"/s/a.PDF", "/s/a.PDF", false}, {"/s/a.Zip", "/s/a.Zip", true},
        {"/s/a.png", "/s/a.png.zip", true}, {"/s/x.pdf", "/s/x.pdf", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exportPathFor(c.chosen).string(), c.path) << c.chosen;
        EXPECT_EQ(exportsAsZip(exportPathFor(c.chosen)), c.zip) << c.chosen;
    }
}
