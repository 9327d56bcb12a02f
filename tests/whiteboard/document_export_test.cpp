// The board's PDF and ZIP exports, read back with poppler's tools and libzip;
// the wait window of larger boards and the messages held meanwhile.
#include "document_board_test_support.h"

#include "whiteboard/board_messages.h"
#include "whiteboard/wait_wnd.h"
#include "platform/quendra.h"

#include <QKeyEvent>
#include <QMessageBox>

namespace fs = std::filesystem;

namespace {

// Six colours that differ strongly, so a page in the wrong place is noticed. Page i uses entry i %
// 6, which means that pages six apart look alike.
const uint32_t kColours[] = {0xFFFF0000, 0xFF00C000, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};

class DocumentExportTest : public DocumentBoardTest {
protected:
    // `count` pages, page i a 200 x 200 box of its colour around the page
    // origin (the board's centre at the default view).
    void fillPages(int count)
    {
        // addPages only tops the board up to `count`, and the loop then adds a box to each page
        // from the first one on. A second call would therefore stack another box on pages that
        // already have one.
        addPages(count);
        for (int i = 0; i < count; ++i) {
            GraphicsPage& page = *board->pages()[size_t(i)];
            page.addItem(std::make_unique<BoxItem>(RectF(-100, -100, 200, 200), &page, kColours[i % 6]));
        }
    }
    QSize boardSize() const { return state.context.boardSize(); }
    std::string tool(const std::string& program, const std::vector<std::string>& args)
    {
        return quendra::runCmd(program, args, "");
    }
    // The value of "name:   value" in a tool's report.
    static std::string field(const std::string& report, const std::string& name)
    {
        // The leading newline ties the name to the start of a line, so a longer label that merely
        // ends in it does not match; it also means that the report's first line is never found. An
        // absent name gives an empty string.
        const size_t at = report.find("\n" + name + ":");
        if (at == std::string::npos)
            return {};
        // The 2 skips the newline before the name and the colon after it. The value then runs from
        // the first non-space character to the end of its line.
        size_t from = report.find_first_not_of(' ', at + name.size() + 2);
        return report.substr(from, report.find('\n', from) - from);
    }
    // The message box outlives the export as a child of the board, so the result stays true until
    // that box is deleted.
    bool failureShown() const { return board->findChild<QMessageBox*>("ExportFailure") != nullptr; }
};

TEST_F(DocumentExportTest, PdfHasOneRgbPicturePageEachTheCurrentAsShown)
{
    fillPages(3);
    board->selectPage(1);
    // Zoomed in on the current page: its box covers the whole board.
    board->canvas().setViewport(-50, -40, 100, 80);
    const fs::path out = files / "board.pdf";
    ASSERT_TRUE(board->exportDocument(out));
    EXPECT_FALSE(failureShown());
    const int w = boardSize().width(), h = boardSize().height();

    const std::string info = tool("pdfinfo", {out.string()});
    EXPECT_EQ(field(info, "Pages"), "3") << info;
    // The page measures one point for each board pixel.
    EXPECT_EQ(field(info, "Page size"), std::to_string(w) + " x " + std::to_string(h) + " pts") << info;
    EXPECT_EQ(field(info, "PDF version"), "1.3") << info;
    const std::string images = tool("pdfimages", {"-list", out.string()});
    // A soft mask would appear as a picture of its own, so its absence shows that the pages carry
    // no transparency.
    EXPECT_EQ(images.find("smask"), std::string::npos) << images;
    // In the tool's list the page number is followed by the picture's number, counted from 0. Page
    // 1 with picture 0, page 2 with picture 1 and so on means one picture for each page.
    for (int page = 1; page <= 3; ++page)
        EXPECT_NE(images.find(std::to_string(page) + "     " + std::to_string(page - 1)), std::string::npos) << images;
    EXPECT_NE(images.find("rgb"), std::string::npos) << images;

    // At 72 dots per inch one point becomes one pixel, so the rendered pages can be compared with
    // the board size directly.
    tool("pdftoppm", {"-r", "72", "-png", out.string(), (files / "p").string()});
    const auto pictures = entryNames(files.path());
    std::vector<QImage> pages;
    // The folder also holds board.pdf, so only names with the prefix given to pdftoppm are loaded.
    // They must come in page order, as pages[i] is compared with colour i.
    for (const std::string& name : pictures)
        if (name.rfind("p-", 0) == 0)
            pages.emplace_back(QString::fromStdString((files / name).string()));
    ASSERT_EQ(pages.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(pages[size_t(i)].size(), boardSize());
        EXPECT_TRUE(colourNear(centreColour(pages[size_t(i)]), kColours[i])) << i;
    }
    // A corner shows the box only on the zoomed current page.
    EXPECT_TRUE(colourNear(pages[1].pixel(5, 5), kColours[1]));
    EXPECT_FALSE(colourNear(pages[0].pixel(5, 5), kColours[0]));
    EXPECT_FALSE(fs::exists(temp() / "bmp2png2pdf"));
    EXPECT_FALSE(fs::exists(files / "board.pdf.part"));
}

TEST_F(DocumentExportTest, FolderThatCannotBeWrittenLeavesNothing)
{
    fillPages(2);
    // A regular file used as a folder makes the path fail for any user, while permission bits
    // would not stop root.
    writeBytes(files / "plain-file", "x");
    struct Case {
        fs::path path;
    } cases[] = {{files / "plain-file" / "out.pdf"}, {files / "plain-file" / "out.zip"}};
    for (const Case& c : cases) {
        EXPECT_FALSE(board->exportDocument(c.path)) << c.path;
        EXPECT_TRUE(failureShown()) << c.path;
        // Without this the box of the PDF case would still be found and would satisfy the check
        // for the ZIP case.
        delete board->findChild<QMessageBox*>("ExportFailure");
    }
    EXPECT_EQ(entryNames(files.path()), std::vector<std::string>{"plain-file"});
    EXPECT_FALSE(fs::exists(temp() / "bmp2png2pdf"));
    EXPECT_FALSE(fs::exists(temp() / "bmp2png"));
}

TEST_F(DocumentExportTest, ZipHoldsOneBoardSizedPictureAPage)
{
    fillPages(12);
    // The capital extension checks that the format is chosen without regard to case.
    const fs::path out = files / "board.ZIP";
    ASSERT_TRUE(board->exportDocument(out));
    const auto entries = readZipPictures(out);
    ASSERT_EQ(entries.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        char name[16];
        // Names count from 0 and are padded to four digits, so 0010.png sorts after 0009.png and
        // name order stays page order.
        std::snprintf(name, sizeof name, "%04d.png", i);
        EXPECT_EQ(entries[size_t(i)].first, name);
        EXPECT_EQ(entries[size_t(i)].second.size(), boardSize()) << name;
        EXPECT_TRUE(colourNear(centreColour(entries[size_t(i)].second), kColours[i % 6])) << name;
    }
    EXPECT_FALSE(fs::exists(temp() / "bmp2png"));
}

// Watches for the wait window: on its first show it is sent Esc and the
// board is sent UM_CLEAR_ALL, both of which must wait for the export's end.
class WaitWindowProbe : public QObject {
public:
    // A filter on the application sees the events of every object in its thread, which is needed
    // because the wait window does not exist until the export creates it.
    explicit WaitWindowProbe(QObject* board) : board_(board) { qApp->installEventFilter(this); }
    ~WaitWindowProbe() override { qApp->removeEventFilter(this); }
    int shown = 0;
    QString text;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // The counter comes last in the condition, so it rises on each show of the wait window and
        // on no other event, while the branch runs for the first show only.
        if (e->type() == QEvent::Show && watched->objectName() == "WaitWnd" && shown++ == 0) {
            auto* wait = static_cast<WaitWnd*>(watched);
            text = wait->shownText();
            // Both are posted, not sent: they stay queued until the event loop runs again, which
            // puts them in the middle of the export. Qt takes ownership of the key event.
            QCoreApplication::postEvent(wait, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
            postWindowMessage(board_, UM_CLEAR_ALL);
        }
        // Returning false lets the event go on to its receiver, so the probe watches without
        // changing the export.
        return false;
    }

private:
    QObject* board_;
};

TEST_F(DocumentExportTest, OnlyBoardsOfMoreThanFivePagesShowTheWaitWindow)
{
    WaitWindowProbe probe(board.get());
    fillPages(5);
    ASSERT_TRUE(board->exportDocument(files / "five.zip"));
    EXPECT_EQ(probe.shown, 0);

    // The first five pages keep their boxes from fillPages, so only the new sixth page needs one.
    addPages(6);
    GraphicsPage& sixth = *board->pages()[5];
    sixth.addItem(std::make_unique<BoxItem>(RectF(-100, -100, 200, 200), &sixth, kColours[5]));
    ASSERT_TRUE(board->exportDocument(files / "six.zip"));
    EXPECT_EQ(probe.shown, 1);
    EXPECT_EQ(probe.text, QString::fromStdWString(translateText(L"正在导出，请等待", "CrayvoMainWnd")));
    // The wait window must be destroyed, not just hidden, by the time the export returns.
    EXPECT_EQ(board->findChild<WaitWnd*>(), nullptr);
    // The clear sent meanwhile came after every page was written.
    const auto entries = readZipPictures(files / "six.zip");
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_TRUE(colourNear(centreColour(entries[5].second), kColours[5]));
    // A cleared board has one page, so the message was held back and not lost. All six pictures in
    // the archive show that Esc did not cut the export short.
    EXPECT_EQ(board->pages().size(), 1u);
}

}  // namespace
