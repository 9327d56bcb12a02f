// The board's desktop capture from UM_START_CAPTURE to the picture on the
// page, on the offscreen platform with an injected desktop and a recording
// sound; the capture toolbar and region window are driven by mouse events.
#include "capture_test_support.h"

#include "whiteboard/board_messages.h"
#include "whiteboard/board_utilities.h"
#include "whiteboard/crayvo_main_wnd.h"

#include <sys/stat.h>

namespace {

// Acts as the board's owner and tallies how many UM_DRAWING_BOARD messages reach it. Every window
// message is reported as handled, whatever its number; other events go on to QObject.
class OwnerRecorder : public QObject {
public:
    int boardReports = 0;

protected:
    bool event(QEvent* e) override
    {
        if (!WindowMessage::isWindowMessage(e))
            return QObject::event(e);
        boardReports += static_cast<WindowMessage*>(e)->message() == UM_DRAWING_BOARD;
        return true;
    }
};

class CaptureFlowTest : public ::testing::Test {
protected:
    // The runtime folder is set before the board is built, so that the capture file lands in the
    // scratch folder. The injected grabber reads the desktop member at each call, which lets a
    // test swap the picture between captures. Showing the board may itself report to the owner, so
    // the queue is emptied and the count zeroed last; a test then counts only what its captures
    // cause.
    void SetUp() override
    {
        ensureWidgetApp();
        setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
        state.owner = &owner;
        board = std::make_unique<CrayvoMainWnd>(state);
        board->setCaptureServices(testServices([this] { return desktop; }, sound));
        board->showBoard(true, true);
        deliver();
        owner.boardReports = 0;
    }
    void TearDown() override
    {
        // The board goes first, while the owner is still alive, and the queue is emptied
        // afterwards so that nothing posted during destruction outlives the fixture.
        board.reset();
        deliver();
    }
    void deliver() { QCoreApplication::sendPostedEvents(); }
    // UM_START_CAPTURE as the board's toolbar posts it; returns after the
    // capture.
    void capture(CaptureToolbarWnd::Button button)
    {
        // The click is arranged before the message is posted, because the toolbar appears only
        // while deliver() runs.
        clickToolbar(button);
        postWindowMessage(board.get(), UM_START_CAPTURE);
        deliver();
        // The second pass takes whatever the first left in the queue, so a late report to the
        // owner is counted before the test checks for zero.
        deliver();
    }
    const GraphicsPage::ItemList& items() { return board->canvas().page()->items(); }
    // Throws when i is past the end and gives null for an item that is not a picture, so tests
    // assert the item count first.
    ImageItem* picture(size_t i) { return dynamic_cast<ImageItem*>(items().at(i)); }
    std::filesystem::path captureFile() { return folder / "Vantrel" / "Crayvo" / "desktopcapture.png"; }

    ScratchFolder folder;
    CrayvoState state;
    OwnerRecorder owner;
    QImage desktop = quadrantDesktop();
    std::shared_ptr<RecordingSoundPlayer> sound = std::make_shared<RecordingSoundPlayer>();
    std::unique_ptr<CrayvoMainWnd> board;
};

TEST_F(CaptureFlowTest, WholeScreenAddsOnePictureAndTheBoardReturnsSilently)
{
    bool boardHidden = false;
    // Visibility is sampled while the toolbar is up, since the board is back by the time capture()
    // returns. The flag starts false, so a toolbar that never shows also fails the test.
    whenShown<CaptureToolbarWnd>([&](CaptureToolbarWnd&) { boardHidden = !board->isVisible(); });
    capture(CaptureToolbarWnd::WHOLE_SCREEN);
    EXPECT_TRUE(boardHidden);
    ASSERT_EQ(items().size(), 1u);
    ASSERT_NE(picture(0), nullptr);
    EXPECT_EQ(picture(0)->pictureWidth(), 640);
    EXPECT_EQ(picture(0)->pictureHeight(), 480);
    EXPECT_TRUE(board->isVisible());
    EXPECT_EQ(owner.boardReports, 0);
    EXPECT_EQ(sound->played, 1);
    struct stat st {};
    ASSERT_EQ(::stat(captureFile().c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CaptureFlowTest, PictureStaysSelectedOnlyUnderTheSelectTool)
{
    // Pairs the tool active before the capture with whether the new picture ends up selected. Each
    // capture leaves TOOL_SELECT active, so the loop must set the tool again every round; pictures
    // pile up on the page and back() is the newest.
    const std::pair<int, bool> cases[] = {{TOOL_SELECT, true}, {TOOL_PEN, false}, {TOOL_ERASER, false}};
    for (const auto& [tool, selected] : cases) {
        board->canvas().setTool(tool, false);
        capture(CaptureToolbarWnd::WHOLE_SCREEN);
        ASSERT_FALSE(items().empty());
        EXPECT_EQ(items().back()->isSelected(), selected) << "tool " << tool;
        EXPECT_EQ(board->canvas().tool(), TOOL_SELECT);
    }
}

TEST_F(CaptureFlowTest, RegionPutsTheSelectedPartOnThePage)
{
    // The point lies inside the starting frame, which spans 160 to 480 across and 120 to 360 down
    // on the 640 by 480 desktop. The double click therefore accepts that frame unchanged, giving a
    // 320 by 240 picture.
    whenShown<CaptureWnd>([](CaptureWnd& w) { QTest::mouseDClick(&w, Qt::LeftButton, {}, QPoint(300, 200)); });
    capture(CaptureToolbarWnd::REGION);
    ASSERT_EQ(items().size(), 1u);
    EXPECT_EQ(picture(0)->pictureWidth(), 320);
    EXPECT_EQ(picture(0)->pictureHeight(), 240);
    EXPECT_EQ(sound->played, 0);
    EXPECT_TRUE(board->isVisible());
    EXPECT_EQ(owner.boardReports, 0);
}

TEST_F(CaptureFlowTest, CaptureWithoutAPictureLeavesThePageAndIsSilent)
{
    // The causes run in this order on one board. The null desktop of the third is restored by the
    // fourth, and the folder that blocks the capture file stays in place, so that cause has to
    // come last.
    const std::function<void()> causes[] = {
        [] { clickToolbar(CaptureToolbarWnd::CANCEL); },
        [] {  // Esc in the region window
            clickToolbar(CaptureToolbarWnd::REGION);
            whenShown<CaptureWnd>([](CaptureWnd& w) { QTest::keyClick(&w, Qt::Key_Escape); });
        },
        [this] {  // nothing to grab
            desktop = QImage();
            clickToolbar(CaptureToolbarWnd::WHOLE_SCREEN);
        },
        [this] {  // the capture file cannot be written
            desktop = quadrantDesktop();
            std::filesystem::create_directory(getTempFolder() / "desktopcapture.png");
            clickToolbar(CaptureToolbarWnd::WHOLE_SCREEN);
        },
    };
    for (const auto& cause : causes) {
        cause();
        postWindowMessage(board.get(), UM_START_CAPTURE);
        deliver();
        EXPECT_TRUE(items().empty());
        EXPECT_TRUE(board->isVisible());
    }
    EXPECT_EQ(sound->played, 0);
    EXPECT_EQ(owner.boardReports, 0);
}

TEST_F(CaptureFlowTest, SecondCaptureLeavesTheFirstPictureAsItWas)
{
    capture(CaptureToolbarWnd::WHOLE_SCREEN);
    ASSERT_EQ(items().size(), 1u);
    // Both captures write the same file name, so the first picture must not depend on what the
    // file holds later. Its hash is taken before the second capture and compared afterwards.
    const std::string first = picture(0)->md5();
    desktop = quadrantDesktop(320, 200);
    capture(CaptureToolbarWnd::WHOLE_SCREEN);
    ASSERT_EQ(items().size(), 2u);
    EXPECT_EQ(picture(0)->md5(), first);
    EXPECT_NE(picture(1)->md5(), first);
    EXPECT_EQ(picture(0)->pictureWidth(), 640);
    EXPECT_EQ(picture(1)->pictureWidth(), 320);
}

}  // namespace
