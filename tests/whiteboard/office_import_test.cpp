// Office documents through the real Varnocet and Pagrelt. The DOCX and PPTX
// are made here by the office program from flat ODF text, so no binary
// document is kept in the tree. Slow: every office run starts with a fresh
// profile.
#include "document_board_test_support.h"

#include "whiteboard/documents/converter_runner.h"

#include <QStandardPaths>

namespace fs = std::filesystem;

namespace {

// Three paragraphs make three pages, because the style "Break" carries fo:break-before="page" and
// both "Two" and "Three" use it. The page counts in the test below rest on this, so a change to
// the breaks changes them too.
constexpr char kThreePageText[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:style style:name="Break" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
 </office:automatic-styles>
 <office:body><office:text>
  <text:p>One</text:p><text:p text:style-name="Break">Two</text:p><text:p text:style-name="Break">Three</text:p>
 </office:text></office:body>
</office:document>
)";

// One draw:page element makes one slide, so this gives two. Both slides name the master page
// "Default", which is why the otherwise empty master-styles section declares it.
constexpr char kTwoSlidePresentation[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:master-styles><style:master-page style:name="Default"/></office:master-styles>
 <office:body><office:presentation>
  <draw:page draw:name="one" draw:master-page-name="Default">
   <draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="3cm"><draw:text-box><text:p>One</text:p></draw:text-box></draw:frame>
  </draw:page>
  <draw:page draw:name="two" draw:master-page-name="Default">
   <draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="3cm"><draw:text-box><text:p>Two</text:p></draw:text-box></draw:frame>
  </draw:page>
 </office:presentation></office:body>
</office:document>
)";

class OfficeImportTest : public DocumentBoardTest {
protected:
    // The office program turns the flat ODF files into DOCX and PPTX.
    bool makeDocuments()
    {
        // findExecutable searches PATH and gives an empty string when nothing is found. The test
        // then fails at its first assertion instead of being skipped.
        const QString office = QStandardPaths::findExecutable("soffice");
        if (office.isEmpty())
            return false;
        writeBytes(files / "text.fodt", kThreePageText);
        writeBytes(files / "slides.fodp", kTwoSlidePresentation);
        const fs::path profile = files / "profile";
        for (const auto& [input, format] : {std::pair{"text.fodt", "docx"}, std::pair{"slides.fodp", "pptx"}}) {
            const ConverterRun r = runConverter(
                office.toStdString(),
                {"--headless", "--norestore", "-env:UserInstallation=file://" + profile.string(), "--convert-to",
                 format, "--outdir", files.path().string(), (files / input).string()},
                {}, 240'000);
            // A run that ended has not necessarily written its document, so the files themselves
            // are checked after the loop.
            if (r.end != ConverterEnd::Ended)
                return false;
        }
        // The converter names its output after the input and the new format, so text.fodt becomes
        // text.docx in the --outdir folder.
        return fs::exists(files / "text.docx") && fs::exists(files / "slides.pptx");
    }
};

// Both imports go to the same board, so the numbers after the second build on those after the
// first.
TEST_F(OfficeImportTest, WordAndPowerPointDocumentsAddTheirPages)
{
    ASSERT_TRUE(makeDocuments()) << "the office program could not make the test documents";
    ASSERT_EQ(board->importOffice(files / "text.docx"), ImportResult::Pages);
    // The board's one page at the start plus three from the text: 1 + 3 = 4.
    EXPECT_EQ(board->pages().size(), 4u);
    // The first imported page becomes current, and it follows the old page at index 0.
    EXPECT_EQ(board->currentPageIndex(), 1);
    ASSERT_EQ(board->importOffice(files / "slides.pptx"), ImportResult::Pages);
    EXPECT_EQ(board->pages().size(), 6u);
    // The four earlier pages hold indexes 0 to 3, so the first slide is at 4.
    EXPECT_EQ(board->currentPageIndex(), 4);
}

}  // namespace
