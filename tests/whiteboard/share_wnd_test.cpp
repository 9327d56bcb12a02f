// The share window: the link of a shared picture, its QR code read back
// with zbarimg, the failure without a bound address, closing; and the
// board's current page saved as a picture (offscreen).
#include "board_screen_support.h"

#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/share/share_link.h"
#include "whiteboard/share/share_wnd.h"
#include "platform/quendra.h"

#include <QFocusEvent>
#include <QScreen>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>

#include <fstream>

namespace {

// The link holds the port, the fixed folder "/.temp/" and the last part of the path,
// percent-encoded: "a/../b?.png" leaves just "b%3F.png". An encoded '#' or '?' cannot start a
// fragment or query, and "板" goes out as its three UTF-8 bytes, E6 9D BF. An empty address or an
// empty file name gives no link.
TEST(ShareLink, FileNameIsOnePercentEncodedSegment)
{
    const struct {
        const char* address;
        const char* file;
        const char* link;  // "" for none
    } cases[] = {
        {"127.0.0.1", "/docs/.temp/a b.png", "http://127.0.0.1:27272/.temp/a%20b.png"},
        {"198.18.0.1", "/docs/.temp/#1 100%.png", "http://198.18.0.1:27272/.temp/%231%20100%25.png"},
        {"127.0.0.1", "/docs/.temp/板书.png", "http://127.0.0.1:27272/.temp/%E6%9D%BF%E4%B9%A6.png"},
        {"127.0.0.1", "/docs/.temp/a/../b?.png", "http://127.0.0.1:27272/.temp/b%3F.png"},
        {"", "/docs/.temp/a.png", ""},
        {"127.0.0.1", "/docs/.temp/", ""},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> link = shareLinkFor(c.address, 27272, c.file);
        EXPECT_EQ(link.value_or(""), c.link) << c.file;
    }
}

class ShareWndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        boardScreenWithRuntime(folder.path());
        // Set before the board exists, so code that follows this variable keeps its configuration
        // in the scratch folder and not in the user's home.
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        // The port that the expected links below carry; it goes into the state before the board is
        // built from it.
        state.sharePort = 27272;
        board = std::make_unique<CrayvoMainWnd>(state);
    }
    void TearDown() override
    {
        // The board goes first, while the state and the folder it was built on still exist; then
        // the events still queued for other objects are delivered, so none reach the next test.
        board.reset();
        QCoreApplication::sendPostedEvents();
    }
    static void setBindIp(const std::string& ip)
    {
        // ASSERT_TRUE leaves only this helper when it fails; the calling test runs on with the
        // failure recorded.
        ASSERT_TRUE(quendra::setCurrentUserRegString("Vantrel\\Quorvane3\\NET", "bindIp", ip));
    }
    // Saves the picture as a PNG and lets an independent program decode it. --raw prints the bare
    // text without the symbol type in front, and the line ends after it are cut so that the result
    // compares equal to the link.
    std::string readQr(const QImage& picture)
    {
        const std::string file = (folder / "share.png").string();
        picture.save(QString::fromStdString(file), "PNG");
        std::string text = quendra::runCmd("/usr/bin/zbarimg", {"--raw", "-q", file}, folder.path().string());
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    ScratchFolder folder;
    CrayvoState state;
    std::unique_ptr<CrayvoMainWnd> board;
};

TEST_F(ShareWndTest, SavedPageLinkIsShownAsAReadableCode)
{
    if (quendra::getFileType("/usr/bin/zbarimg") != 0)
        GTEST_SKIP() << "needs zbarimg (zbar-tools)";
    setBindIp("127.0.0.1");
    GraphicsView& canvas = board->canvas();
    canvas.addItemAndRender(std::make_unique<BoxItem>(RectF(0, 0, 40, 40), canvas.page()), true);
    const std::filesystem::path picture = folder / "documents" / ".temp" / "a b.png";
    ASSERT_TRUE(board->saveCurrentPagePicture(picture));
    const QImage saved(QString::fromStdString(picture.string()));
    ASSERT_EQ(saved.size(), QSize(1920, 1080));
    // The page origin lies at the picture's centre, (960, 540), so the 40 x 40 box covers 960 to
    // 1000 by 540 to 580 and the probe hits its middle.
    EXPECT_TRUE(pixelNear(saved, 980, 560, 0xFF00A000, 0)) << "the box at the page origin, the board's centre";
    EXPECT_TRUE(pixelNear(saved, 10, 10, 0xFF353B40, 0)) << "the board's background";

    ShareWnd& share = board->shareWindow();
    EXPECT_FALSE(share.isVisible()) << "the board never shows it";
    EXPECT_TRUE(share.isWindow());
    share.showLink(picture);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(share.isVisible());
    // Centred on the 1920 x 1080 screen: (1920 - 600) / 2 = 660 and (1080 - 600) / 2 = 240.
    EXPECT_EQ(share.geometry(), QRect(660, 240, 600, 600));
    const std::string expected = "http://127.0.0.1:27272/.temp/a%20b.png";
    EXPECT_EQ(share.link(), expected);
    EXPECT_FALSE(share.code().empty());
    EXPECT_EQ(share.status(), L"使用手机浏览器扫描二维码下载");
    EXPECT_EQ(readQr(share.picture()), expected);

    // The event is made by hand and sent straight to the window, so the check needs no second
    // window to take the focus.
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(&share, &out);
    EXPECT_TRUE(share.isVisible()) << "losing the focus does not hide it";
    const FakeButton& close = share.closeButton();
    QTest::mouseClick(&share, Qt::LeftButton, {}, QPoint(close.x + 12, close.y + 12));
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(share.isVisible());
}

TEST_F(ShareWndTest, WithoutABoundAddressSharingFails)
{
    ShareWnd& share = board->shareWindow();
    // The order matters: the first round has an address to make a code from, and the second must
    // clear it. With the empty address alone, a code left over from before would go unnoticed.
    for (const char* ip : {"127.0.0.1", ""}) {
        setBindIp(ip);
        share.showLink(folder / ".temp" / "p.png");
        QCoreApplication::sendPostedEvents();
    }
    EXPECT_TRUE(share.isVisible());
    EXPECT_TRUE(share.link().empty());
    EXPECT_TRUE(share.code().empty()) << "the previous code is dropped";
    EXPECT_EQ(share.status(), L"同步失败");
    // The probe is the middle of the 600 x 600 window.
    EXPECT_TRUE(pixelNear(share.picture(), 300, 300, 0xFFFFFFFF, 0)) << "no code drawn";
}

TEST_F(ShareWndTest, PagePictureFolderIsMadeAndAnUnwritablePathFails)
{
    // Neither "a" nor "b" exists yet, so the save has to make both levels.
    const std::filesystem::path nested = folder / "a" / "b" / "page.png";
    EXPECT_TRUE(board->saveCurrentPagePicture(nested));
    EXPECT_TRUE(std::filesystem::is_regular_file(nested));
    // A plain file stands where the parent folder would have to be. This fails for every user,
    // root included, which a folder without write permission would not.
    std::ofstream(folder / "file").put('x');
    EXPECT_FALSE(board->saveCurrentPagePicture(folder / "file" / "page.png"));
}

}  // namespace
