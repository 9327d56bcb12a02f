// The download and share pages: which QR codes show and what they read,
// and the shared file's copy in the documents folder's "Recv".
#include "share_pages_test_support.h"
#include "ui/qr_static.h"
#include "ui/settings/set_down_wnd.h"
#include "ui/settings/set_share_wnd.h"
#include "ui/settings/share_file.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Builds the download and share pages over a temporary program folder and a recording host, then
// decodes the QR codes they draw and compares the text with the expected link. The host's bound
// address is set before a page is built, so links to the folder's files begin with kLinkBase. In
// the share tests a file is set in the page's edit, the test waits until the page is no longer
// busy, and then the code, the stored path, the copy in Recv and the host's questions are checked
// together. The last test calls the link helpers directly, with no page.
constexpr uint32_t kBound = 0x0302010a;  // 10.1.2.3 in network order
constexpr const char* kLinkBase = "http://10.1.2.3:27272/Recv/";

class SharePagesTest : public ::testing::Test {
protected:
    // Only notes the missing tool: GTEST_SKIP returns from its function, which a constructor does
    // not allow, so SetUp() does the skipping, and that also keeps the test body from running.
    SharePagesTest()
    {
        if (access("/usr/bin/zbarimg", X_OK) != 0)
            skip_ = true;
        host_.bound = kBound;
    }
    void SetUp() override
    {
        if (skip_)
            GTEST_SKIP() << "needs zbarimg (zbar-tools)";
    }
    // Building the page may already start a copy, so the page is handed out after busy() turns
    // false. A timeout of 30 seconds is a non-fatal failure and the page is still returned.
    std::unique_ptr<SetShareWnd> openShare()
    {
        auto page = std::make_unique<SetShareWnd>(host_, folder_.settings(), nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page->busy(); }, 30000));
        return page;
    }
    CQRStatic* shareQr(SetShareWnd& page) { return page.control<CQRStatic>(kSetShareQr); }
    // Setting the same text again emits no textChanged, so two successive choices must differ.
    void choose(SetShareWnd& page, const fs::path& file)
    {
        page.control<QLineEdit>(kSetShareFile)->setText(QString::fromStdString(file.string()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page.busy(); }, 30000));
    }
    // Gives 0 when the file cannot be read by stat, so a comparison means something only after the
    // file is known to exist.
    static ino_t inode(const fs::path& p)
    {
        struct stat st {};
        return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    bool skip_ = false;
    ProgramFolder folder_;
    RecordingHost host_;
};

TEST_F(SharePagesTest, DownloadPageCodesByDescriptorAndProgramFolder)
{
    struct Case {
        const char* edition;
        const char* info;
        const char* apk;      // a file of the program folder, or null
        std::string android;  // the text read, "" = hidden
        // Kept apart from `ios` because the "hwk" rows expect the iOS control shown but without a
        // code.
        bool iosShown;
        std::string ios;
    } cases[] = {
        {"x", "androidUrl=A\niosUrl=\n", nullptr, "A", false, ""},
        {"x", "androidUrl=https://e.test/a.apk\niosUrl=https://e.test/i\n", nullptr, "https://e.test/a.apk", true,
         "https://e.test/i"},
        {"x", "", nullptr, "", false, ""},
        {"x", "", "b.apk", std::string(kLinkBase) + "b.apk", false, ""},
        {"hwk", "androidUrl=A\niosUrl=B\nhwkAppUrl=https://h.test/hwk.apk\n", nullptr, "https://h.test/hwk.apk", true,
         ""},
        {"hwk", "iosUrl=B\n", nullptr, "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edition) + " / " + c.info);
        folder_.descriptor(c.info);
        if (c.apk)
            writeText(folder_.program() / c.apk, "apk bytes");
        SetDownWnd page(host_, folder_.settings(c.edition), nullptr);
        auto* android = page.control<CQRStatic>(kSetDownAndroidQr);
        auto* ios = page.control<CQRStatic>(kSetDownIosQr);
        // isHidden() tells whether the page hid the control. isVisible() would be false
        // throughout, as the page itself is not shown.
        EXPECT_EQ(android->isHidden(), c.android.empty());
        EXPECT_EQ(page.control<QLabel>(kSetDownAndroidLabel)->isHidden(), c.android.empty());
        EXPECT_EQ(!ios->isHidden(), c.iosShown);
        EXPECT_EQ(!page.control<QLabel>(kSetDownIosLabel)->isHidden(), c.iosShown);
        EXPECT_EQ(ios->hasCode(), !c.ios.empty());
        if (!c.android.empty()) {
            EXPECT_EQ(readQrCodes(android, folder_.root()), c.android);
        }
        if (!c.ios.empty()) {
            EXPECT_EQ(readQrCodes(ios, folder_.root()), c.ios);
        }
        if (c.apk) {
            EXPECT_EQ(readFile(folder_.recv() / c.apk), "apk bytes");
            // The cases share one folder, so an APK left here could give a later case a link it
            // does not expect.
            fs::remove(folder_.program() / c.apk);
        }
    }
}

TEST_F(SharePagesTest, DefaultApkIsCopiedOnceAndLinkedPercentEncoded)
{
    // Created first but later by name, so the test fails if creation order picks the default.
    writeText(folder_.program() / "z.apk", "later by name");
    const fs::path apk = folder_.program() / "a b 中.apk";
    // 300003 bytes; a copy that stops short loses the "end" and fails the comparison below.
    writeText(apk, std::string(300000, 'x') + "end");
    {
        auto page = openShare();
        // A space becomes %20 and 中 its three UTF-8 bytes, %E4%B8%AD.
        EXPECT_EQ(readQrCodes(shareQr(*page), folder_.root()), std::string(kLinkBase) + "a%20b%20%E4%B8%AD.apk");
        EXPECT_EQ(page->control<QLineEdit>(kSetShareFile)->text().toStdString(), apk.string());
        EXPECT_EQ(folder_.stored("ShareFile").toString().toStdString(), apk.string());
        EXPECT_EQ(readFile(folder_.recv() / "a b 中.apk"), readFile(apk));
        EXPECT_EQ(folder_.log().find("MD5 Matched"), std::string::npos);
    }
    // A copy put in place as a new file would have another inode number, even with equal bytes.
    const ino_t copied = inode(folder_.recv() / "a b 中.apk");
    auto again = openShare();
    EXPECT_NE(folder_.log().find("MD5 Matched"), std::string::npos);
    EXPECT_EQ(inode(folder_.recv() / "a b 中.apk"), copied);  // not copied again
    EXPECT_TRUE(shareQr(*again)->hasCode());
    EXPECT_TRUE(host_.questions.empty());
    // Nothing but the copy is left in Recv.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.recv()), fs::directory_iterator()), 1);
}

TEST_F(SharePagesTest, ChoosingAnotherFileReplacesTheCodeAndAsksBeforeReplacingAClientsFile)
{
    const fs::path first = folder_.program() / "first.apk";
    writeText(first, "first");
    auto page = openShare();
    EXPECT_EQ(readQrCodes(shareQr(*page), folder_.root()), std::string(kLinkBase) + "first.apk");

    // A same-named file of a client in Recv: No keeps it and hides the code.
    const fs::path notes = folder_.root() / "notes.txt";
    writeText(notes, "mine");
    // Placed here by the test and not by the page, with other contents, so the share must ask
    // before replacing it.
    writeText(folder_.recv() / "notes.txt", "a client's");
    choose(*page, notes);
    ASSERT_EQ(host_.questions.size(), 1u);
    EXPECT_EQ(readFile(folder_.recv() / "notes.txt"), "a client's");
    EXPECT_TRUE(shareQr(*page)->isHidden());
    // The choice is stored even though the copy was refused.
    EXPECT_EQ(folder_.stored("ShareFile").toString().toStdString(), notes.string());

    // Yes replaces it; the code now reads the new link.
    host_.answerYes = true;
    // Another folder but the same file name, so the edit's text changes while the target in Recv
    // stays the same.
    const fs::path other = folder_.root() / "other" / "notes.txt";
    writeText(other, "mine, second");
    choose(*page, other);
    EXPECT_EQ(host_.questions.size(), 2u);
    EXPECT_EQ(readFile(folder_.recv() / "notes.txt"), "mine, second");
    EXPECT_FALSE(shareQr(*page)->isHidden());
    EXPECT_EQ(readQrCodes(shareQr(*page), folder_.root()), std::string(kLinkBase) + "notes.txt");

    // The share's own earlier copy is replaced without a question.
    const fs::path third = folder_.root() / "third" / "notes.txt";
    writeText(third, "mine, changed");
    choose(*page, third);
    // The host would still answer yes, so the unchanged count is what shows that no question was
    // asked.
    EXPECT_EQ(host_.questions.size(), 2u);
    EXPECT_FALSE(shareQr(*page)->isHidden());
    EXPECT_EQ(readFile(folder_.recv() / "notes.txt"), "mine, changed");
}

TEST_F(SharePagesTest, MissingSharedFileShowsOnlyAnExistingCopy)
{
    const fs::path gone = folder_.root() / "gone.bin";
    auto page = openShare();  // no stored file, no APK
    EXPECT_TRUE(shareQr(*page)->isHidden());
    EXPECT_EQ(folder_.stored("ShareFile").toString().toStdString(), "");

    choose(*page, gone);
    EXPECT_TRUE(shareQr(*page)->isHidden());
    writeText(folder_.recv() / "gone.bin", "copy of earlier");
    // Changes the text in between; setting gone.bin twice in a row would not make the page look
    // again.
    choose(*page, folder_.root() / "x");
    choose(*page, gone);
    EXPECT_FALSE(shareQr(*page)->isHidden());
    EXPECT_EQ(readQrCodes(shareQr(*page), folder_.root()), std::string(kLinkBase) + "gone.bin");
}

TEST_F(SharePagesTest, FailedCopyHidesTheCodeAndIsLogged)
{
    const fs::path apk = folder_.program() / "b.apk";
    writeText(apk, "bytes");
    // With a plain file named Recv, no file can be created below that path, so the copy has to
    // fail.
    fs::remove_all(folder_.recv());
    writeText(folder_.recv(), "a file where the folder belongs");
    auto page = openShare();
    EXPECT_TRUE(shareQr(*page)->isHidden());
    EXPECT_NE(folder_.log().find("share copy failed: "), std::string::npos);
}

// Not tied to the fixture, so it runs without zbarimg too.
TEST(ShareFile, LinkEncodingAndTarget)
{
    EXPECT_EQ(shareLinkText("192.168.1.10", "/p/a b 中.apk"), "http://192.168.1.10:27272/Recv/a%20b%20%E4%B8%AD.apk");
    // The characters with a meaning in a URL are escaped: + as %2B, & as %26 and # as %23, while
    // the dot stays.
    EXPECT_EQ(shareLinkText("10.0.0.1", "/p/x+y&z#.txt"), "http://10.0.0.1:27272/Recv/x%2By%26z%23.txt");
    EXPECT_EQ(shareTarget("/d", "/p/q/n.apk"), "/d/Recv/n.apk");
    // The lowest byte comes first: 0x0a, 0x01, 0x02, 0x03 read as 10.1.2.3.
    EXPECT_EQ(dottedAddress(kBound), "10.1.2.3");
}

}  // namespace
