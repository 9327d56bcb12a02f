// Pagrelt and Varnocet run as the board runs them, on documents made here.
#include "canvas_test_support.h"
#include "document_test_support.h"

#include "whiteboard/converters/converter_contract.h"
#include "whiteboard/documents/converter_runner.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const fs::path kProgramFolder = QV_PROGRAM_DIR;
constexpr uint32_t kGenerousLimitMs = 240'000;

class PagreltTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureWidgetApp();
        fs::create_directory(out);
    }
    // Pagrelt on `input` into `out`, fitted into an 800 x 600 board.
    ConverterRun run(const fs::path& input, const std::string& token = kPageConverterToken,
                     const std::string& board = "800x600")
    {
        return runConverter(kProgramFolder / "Pagrelt", {input.string(), out.string(), token},
                            {std::string(kPageFitVariable) + "=" + board}, kGenerousLimitMs);
    }
    ScratchFolder folder;
    fs::path out = folder / "out";
};

TEST_F(PagreltTest, PdfPagesComeOutInOrderAndColourFittedToTheBoard)
{
    writeColourPdf(folder / "three.pdf", {Qt::red, Qt::green, Qt::blue});
    const ConverterRun r = run(folder / "three.pdf");
    ASSERT_EQ(r.end, ConverterEnd::Ended);
    EXPECT_EQ(r.exitCode, kConverterOk);
    ASSERT_EQ(entryNames(out), (std::vector<std::string>{"page-0001.png", "page-0002.png", "page-0003.png"}));
    const uint32_t expected[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    for (int i = 0; i < 3; ++i) {
        QImage page(QString::fromStdString((out / entryNames(out)[size_t(i)]).string()));
        // 960 x 540 pt into 800 x (600 - 112): the width binds.
        EXPECT_EQ(page.width(), 800);
        EXPECT_NEAR(page.height(), 450, 1);
        EXPECT_TRUE(colourNear(centreColour(page), expected[i])) << i << std::hex << centreColour(page);
    }
}

TEST_F(PagreltTest, XpsPackageGivesItsPages)
{
    ASSERT_TRUE(writeColourXps(folder / "two.xps", {"#FFFF0000", "#FF0000FF"}));
    const ConverterRun r = run(folder / "two.xps");
    ASSERT_EQ(r.end, ConverterEnd::Ended);
    EXPECT_EQ(r.exitCode, kConverterOk);
    ASSERT_EQ(entryNames(out), (std::vector<std::string>{"page-0001.png", "page-0002.png"}));
    QImage second(QString::fromStdString((out / "page-0002.png").string()));
    EXPECT_EQ(second.width(), 800);
    EXPECT_TRUE(colourNear(centreColour(second), 0xFF0000FF));
}

TEST_F(PagreltTest, BadDocumentsGiveNoPageAndTheirOwnExit)
{
    writeColourPdf(folder / "whole.pdf", {Qt::red, Qt::green});
    const std::string whole = readBytes(folder / "whole.pdf");
    writeBytes(folder / "truncated.pdf", whole.substr(0, whole.size() / 2));
    writeLockedPdf(folder / "locked.pdf");
    std::string noise(4096, '\0');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919u + 13u) % 251u);
    writeBytes(folder / "noise.pdf", noise);
    struct Case {
        const char* file;
        int exitCode;
    } cases[] = {{"locked.pdf", kConverterLocked}, {"noise.pdf", kConverterNotADocument},
                 {"truncated.pdf", kConverterDamaged}};
    for (const Case& c : cases) {
        const ConverterRun r = run(folder / c.file);
        EXPECT_EQ(r.end, ConverterEnd::Ended) << c.file;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.file;
        EXPECT_TRUE(entryNames(out).empty()) << c.file;
    }
}

TEST_F(PagreltTest, LongDocumentStopsAtThePageCap)
{
    writeBlankPdf(folder / "long.pdf", kMaxImportPages + 1);
    // Small pictures keep the run short.
    const ConverterRun r = run(folder / "long.pdf", kPageConverterToken, "64x148");
    EXPECT_EQ(r.exitCode, kConverterPageCap);
    const auto names = entryNames(out);
    ASSERT_EQ(names.size(), size_t(kMaxImportPages));
    EXPECT_EQ(names.back(), "page-0300.png");
}

TEST_F(PagreltTest, WrongTokenWritesNothing)
{
    writeColourPdf(folder / "one.pdf", {Qt::red});
    const ConverterRun r = run(folder / "one.pdf", "{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(r.exitCode, kConverterBadArguments);
    EXPECT_TRUE(entryNames(out).empty());
}

TEST(VarnocetTest, WrongTokenWritesNothing)
{
    ScratchFolder folder;
    writeBytes(folder / "a.docx", "not really");
    const ConverterRun r = runConverter(kProgramFolder / "Varnocet",
                                        {(folder / "a.docx").string(), (folder / "a.pdf").string(), "{wrong}"}, {},
                                        kGenerousLimitMs);
    EXPECT_EQ(r.exitCode, kConverterBadArguments);
    EXPECT_EQ(entryNames(folder.path()), std::vector<std::string>{"a.docx"});
}

}  // namespace
