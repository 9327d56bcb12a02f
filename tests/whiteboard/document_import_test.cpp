// The board's document import: page order, the current page, and how each
// failure of a converter ends, with fake converters in a private program
// folder; then the real converters on documents made here.
#include "document_board_test_support.h"

#include "whiteboard/converters/converter_contract.h"
#include "whiteboard/panes/pane_toolbar.h"
#include "whiteboard/wait_wnd.h"
#include "platform/quendra.h"

#include <QPainter>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>

namespace fs = std::filesystem;

namespace {

void writePng(const fs::path& path, uint32_t argb)
{
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(argb);
    img.save(QString::fromStdString(path.string()), "PNG");
}

// Makes `folder` impossible to empty for this process: the immutable flag
// as root, no write permission otherwise. False when neither works here.
bool makeUndeletable(const fs::path& folder, bool undo = false)
{
    if (geteuid() != 0)
        return chmod(folder.c_str(), undo ? 0700 : 0500) == 0;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = undo ? flags & ~FS_IMMUTABLE_FL : flags | FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

class DocumentImportTest : public DocumentBoardTest {
protected:
    void SetUp() override
    {
        DocumentBoardTest::SetUp();
        state.documents.converterFolder = programs.path();
        writeBytes(document, "%PDF-1.4 stand-in");
    }
    fs::path document = files / "doc.pdf";
};

TEST_F(DocumentImportTest, PicturesBecomePagesInNaturalOrderAfterTheLastPage)
{
    writePng(files / "red.png", 0xFFFF0000);
    writePng(files / "green.png", 0xFF00FF00);
    writePng(files / "blue.png", 0xFF0000FF);
    // Created out of order, and named so that plain text order is wrong too.
    writeFake("Pagrelt", "cp '" + (files / "blue.png").string() + "' \"$2/page-10.png\"\n"
                         "cp '" + (files / "red.png").string() + "' \"$2/page-1.png\"\n"
                         "cp '" + (files / "green.png").string() + "' \"$2/page-2.png\"");
    addPages(2);
    board->selectPage(0);
    EXPECT_EQ(board->importPdf(document), ImportResult::Pages);
    ASSERT_EQ(board->pages().size(), 5u);
    EXPECT_EQ(board->currentPageIndex(), 2);
    EXPECT_TRUE(colourNear(pageColour(2), 0xFFFF0000));
    EXPECT_TRUE(colourNear(pageColour(3), 0xFF00FF00));
    EXPECT_TRUE(colourNear(pageColour(4), 0xFF0000FF));
}

TEST_F(DocumentImportTest, SleepingConverterIsKilledAtTheLimitAndNothingIsImported)
{
    // Long enough for a loaded machine to start the shell and let it write
    // its number and a page before the limit.
    state.documents.converterLimitMs = 5000;
    const fs::path pidFile = files / "pid";
    writePng(files / "red.png", 0xFFFF0000);
    writeFake("Pagrelt", "echo $$ > '" + pidFile.string() + "'\ncp '" + (files / "red.png").string() +
                             "' \"$2/page-1.png\"\nexec sleep 600");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(board->importPdf(document), ImportResult::TimedOut);
    EXPECT_LT(secondsSince(start), 60.0);
    EXPECT_EQ(board->pages().size(), 1u);
    EXPECT_EQ(board->findChild<WaitWnd*>(), nullptr);
    const std::string pidText = readBytes(pidFile);
    ASSERT_FALSE(pidText.empty()) << "the converter never ran";
    const pid_t pid = pid_t(std::stoi(pidText));
    EXPECT_NE(kill(pid, 0), 0) << "the converter still runs";
}

TEST_F(DocumentImportTest, CrashMidPictureAddsOnlyTheWholePages)
{
    writePng(files / "red.png", 0xFFFF0000);
    writePng(files / "green.png", 0xFF00FF00);
    writeFake("Pagrelt", "cp '" + (files / "red.png").string() + "' \"$2/page-0001.png\"\n"
                         "head -c 120 '" + (files / "green.png").string() + "' > \"$2/page-0002.png" +
                             kPartialSuffix + "\"\nkill -SEGV $$");
    EXPECT_EQ(board->importPdf(document), ImportResult::Pages);
    ASSERT_EQ(board->pages().size(), 2u);
    EXPECT_TRUE(colourNear(pageColour(1), 0xFFFF0000));
}

TEST_F(DocumentImportTest, UnreadablePictureIsSkipped)
{
    writePng(files / "red.png", 0xFFFF0000);
    writeFake("Pagrelt", "echo garbage > \"$2/page-1.png\"\ncp '" + (files / "red.png").string() +
                             "' \"$2/page-2.png\"");
    EXPECT_EQ(board->importPdf(document), ImportResult::Pages);
    ASSERT_EQ(board->pages().size(), 2u);
}

TEST_F(DocumentImportTest, AbsentConverterReturnsPromptly)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(board->importPdf(document), ImportResult::ConverterMissing);
    EXPECT_EQ(board->importOffice(files / "doc.docx"), ImportResult::NotARegularFile);
    writeBytes(files / "doc.docx", "stand-in");
    EXPECT_EQ(board->importOffice(files / "doc.docx"), ImportResult::ConverterMissing);
    EXPECT_LT(secondsSince(start), 30.0);
    EXPECT_EQ(board->pages().size(), 1u);
}

TEST_F(DocumentImportTest, FolderOrDirectoryIsNotADocument)
{
    writeFake("Pagrelt", "exit 0");
    EXPECT_EQ(board->importPdf(files.path()), ImportResult::NotARegularFile);
    EXPECT_EQ(board->importPdf(files / "missing.pdf"), ImportResult::NotARegularFile);
    EXPECT_EQ(board->importPdf(document), ImportResult::NoPages);
}

TEST_F(DocumentImportTest, PageFolderThatCannotBeEmptiedRefusesTheImport)
{
    // The previous document's picture would otherwise come in again.
    const fs::path pictures = temp() / "Pagrelt";
    fs::create_directories(pictures);
    writePng(pictures / "page-1.png", 0xFFFF0000);
    if (!makeUndeletable(pictures))
        GTEST_SKIP() << "cannot protect a folder here";
    writeFake("Pagrelt", "exit 0");
    const ImportResult result = board->importPdf(document);
    makeUndeletable(pictures, true);
    EXPECT_EQ(result, ImportResult::FolderError);
    EXPECT_EQ(board->pages().size(), 1u);
}

TEST_F(DocumentImportTest, HostileFileNameStaysOneArgument)
{
    const fs::path odd = files / "a\" --x \".docx";
    writeBytes(odd, "stand-in");
    const fs::path record = files / "argv";
    writeFake("Varnocet", "printf '%s\\n' \"$#\" \"$1\" \"$3\" > '" + record.string() + "'");
    writeFake("Pagrelt", "exit 0");
    EXPECT_EQ(board->importOffice(odd), ImportResult::NoPages);
    EXPECT_EQ(readBytes(record), "3\n" + odd.string() + "\n" + kOfficeConverterToken + "\n");
}

// Page pictures as the converter makes them for the picture area (the whole
// area, a portrait page as tall as the area, a landscape page as wide) show
// whole between the top band and the toolbar, and each exported PDF page is,
// pixel for pixel, what the board showed above the toolbar.
TEST_F(DocumentImportTest, PagesOfThePictureAreaShowWholeAboveTheToolbarAndExportAsShown)
{
    const QSize size = state.context.boardSize();
    const int areaWidth = size.width(), areaHeight = size.height() - kPageFitMarginPx;
    const std::vector<QSize> pictures{{areaWidth, areaHeight}, {areaWidth / 2, areaHeight}, {areaWidth, areaHeight / 2}};
    const uint32_t kEdge = 0xFF0000FF, kInside = 0xFFFF0000;
    std::string script;
    for (size_t i = 0; i < pictures.size(); ++i) {
        QImage picture(pictures[i], QImage::Format_RGB32);
        picture.fill(kEdge);
        QPainter(&picture).fillRect(picture.rect().adjusted(2, 2, -2, -2), QColor::fromRgb(kInside));
        const fs::path file = files / ("page" + std::to_string(i) + ".png");
        ASSERT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG"));
        script += "cp '" + file.string() + "' \"$2/page-000" + std::to_string(i + 1) + ".png\"\n";
    }
    writeFake("Pagrelt", script);
    ASSERT_EQ(board->importPdf(document), ImportResult::Pages);
    ASSERT_EQ(board->pages().size(), 1 + pictures.size());
    const fs::path out = files / "board.pdf";
    ASSERT_TRUE(board->exportPdf(out));
    quendra::runCmd("pdfimages", {"-png", out.string(), (files / "p").string()}, "");

    const int toolbarTop = board->toolbar().geometry().top();
    const int areaTop = GraphicsView::kPictureAreaTopPx;
    ASSERT_LE(areaTop + areaHeight, toolbarTop);
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(std::to_string(pictures[i].width()) + " x " + std::to_string(pictures[i].height()));
        board->selectPage(int(i) + 1);
        const QImage shown = board->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), size);
        // The picture at its own size, centred in the area: each of its edges
        // shows, and nothing of it beyond them.
        const QRect at(QPoint((areaWidth - pictures[i].width()) / 2, areaTop + (areaHeight - pictures[i].height()) / 2),
                       pictures[i]);
        for (int x : {at.left(), at.center().x(), at.right()}) {
            EXPECT_TRUE(colourNear(shown.pixel(x, at.top()), kEdge)) << "top edge at x " << x;
            EXPECT_TRUE(colourNear(shown.pixel(x, at.bottom()), kEdge)) << "bottom edge at x " << x;
            EXPECT_FALSE(colourNear(shown.pixel(x, at.top() - 1), kEdge)) << "above the picture at x " << x;
            EXPECT_FALSE(colourNear(shown.pixel(x, at.bottom() + 1), kEdge)) << "below the picture at x " << x;
        }
        for (int y : {at.top(), at.center().y(), at.bottom()}) {
            EXPECT_TRUE(colourNear(shown.pixel(at.left(), y), kEdge)) << "left edge at y " << y;
            EXPECT_TRUE(colourNear(shown.pixel(at.right(), y), kEdge)) << "right edge at y " << y;
        }
        EXPECT_TRUE(colourNear(shown.pixel(at.center()), kInside));

        // The PDF page's one picture, drawn one pixel a point over the page.
        const fs::path exportedFile = files / ("p-00" + std::to_string(i + 1) + ".png");
        const QImage exported =
            QImage(QString::fromStdString(exportedFile.string())).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(exported.size(), size) << exportedFile;
        int differing = 0;
        for (int y = 0; y < toolbarTop; ++y)
            for (int x = 0; x < size.width(); ++x)
                differing += colourNear(exported.pixel(x, y), shown.pixel(x, y)) ? 0 : 1;
        EXPECT_EQ(differing, 0) << "pixels of the exported page that differ from the board";
    }
}

// The real converters.
class RealConverterImportTest : public DocumentBoardTest {};

TEST_F(RealConverterImportTest, PdfPagesFollowTheBoardsPages)
{
    writeColourPdf(files / "three.pdf", {Qt::red, Qt::green, Qt::blue});
    addPages(2);
    ASSERT_EQ(board->importPdf(files / "three.pdf"), ImportResult::Pages);
    ASSERT_EQ(board->pages().size(), 5u);
    EXPECT_EQ(board->currentPageIndex(), 2);
    EXPECT_TRUE(colourNear(pageColour(2), 0xFFFF0000));
    EXPECT_TRUE(colourNear(pageColour(4), 0xFF0000FF));
    // Pagrelt was asked for the board's size: the page fills its width.
    const auto images = board->pages()[2]->collectImages();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images.front()->pictureWidth(), state.context.boardSize().width());
}

TEST_F(RealConverterImportTest, BrokenPdfAddsNothing)
{
    writeBytes(files / "broken.pdf", "%PDF-1.4\nthis is no document");
    EXPECT_EQ(board->importPdf(files / "broken.pdf"), ImportResult::NoPages);
    EXPECT_EQ(board->pages().size(), 1u);
}

}  // namespace

// Each imported page shows its picture centred in the picture area, whatever page
// was current and however it was zoomed when they were made: on the canvas
// after a page switch, in the strip's thumbnail and in an export made while
// a later page shows.
TEST_F(DocumentImportTest, EveryImportedPageIsCentredWhereverTheBoardWas)
{
    const std::vector<uint32_t> colours{0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    std::string script;
    for (size_t i = 0; i < colours.size(); ++i) {
        const fs::path picture = files / ("p" + std::to_string(i) + ".png");
        writePng(picture, colours[i]);  // 400 x 300, smaller than the board
        script += "cp '" + picture.string() + "' \"$2/page-" + std::to_string(i + 1) + ".png\"\n";
    }
    writeFake("Pagrelt", script);
    board->canvas().setViewport(-100, -50, 400, 200);  // the current page zoomed in
    ASSERT_EQ(board->importPdf(document), ImportResult::Pages);
    ASSERT_EQ(board->pages().size(), 4u);
    const QSize size = state.context.boardSize();
    ASSERT_GT(size.width(), 440);
    // Inside the picture near its corners and at the centre: its colour;
    // just outside its corners and at the board's corners: not.
    const int areaHeight = size.height() - GraphicsView::kPictureAreaTopPx - GraphicsView::kPictureAreaBottomPx;
    ASSERT_GT(areaHeight, 340);
    auto centred = [&](const QImage& shot, uint32_t colour) {
        const double sx = shot.width() / double(size.width()), sy = shot.height() / double(size.height());
        const int cx = shot.width() / 2, cy = int((GraphicsView::kPictureAreaTopPx + areaHeight / 2) * sy);
        const int in_x = int(190 * sx), in_y = int(140 * sy), out_x = int(215 * sx), out_y = int(165 * sy);
        bool ok = colourNear(shot.pixel(cx, cy), colour);
        for (int dx : {-1, 1})
            for (int dy : {-1, 1}) {
                ok = ok && colourNear(shot.pixel(cx + dx * in_x, cy + dy * in_y), colour);
                ok = ok && !colourNear(shot.pixel(cx + dx * out_x, cy + dy * out_y), colour);
            }
        for (QPoint corner : {QPoint(0, 0), QPoint(shot.width() - 1, shot.height() - 1)})
            ok = ok && !colourNear(shot.pixel(corner), colour);
        return ok;
    };
    for (int index : {3, 1, 2}) {  // page 0 is the board's own
        board->selectPage(index);
        const RectF view = board->canvas().viewport();
        EXPECT_EQ(view, GraphicsPage::defaultViewport(size)) << "page " << index;
        GraphicsPage& page = *board->pages()[size_t(index)];
        EXPECT_TRUE(centred(GraphicsView::renderPageBitmap(page, view), colours[size_t(index - 1)]))
            << "page " << index << " on the board";
        EXPECT_TRUE(centred(GraphicsView::pageThumbnail(page, page.viewport()), colours[size_t(index - 1)]))
            << "page " << index << " in the strip";
    }
    board->selectPage(3);
    ASSERT_TRUE(board->exportZip(files / "out.zip"));
    const auto entries = readZipPictures(files / "out.zip");
    ASSERT_EQ(entries.size(), 4u);
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_TRUE(centred(entries[i].second, colours[i - 1])) << entries[i].first;
}
