// The menu, background and font panes on a real board (offscreen): what a
// chosen file is routed to, the save names, the background swatches, the
// change-background command, a press cancelled outside the pane, and the
// font pane's controls.
#include "board_screen_support.h"

#include "whiteboard/board_pictures.h"
#include "whiteboard/board_utilities.h"
#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/panes/pane_change_bk.h"
#include "whiteboard/panes/pane_font.h"
#include "whiteboard/panes/pane_menu.h"
#include "whiteboard/panes/pane_toolbar.h"
#include "whiteboard/share/share_wnd.h"
#include "platform/ylvero.h"
#include "platform/quendra.h"

#include <QDir>
#include <QFontMetricsF>
#include <QScreen>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>

#include <zip.h>

#include <fstream>
#include <regex>

namespace {

// One recorded action: the name of the DocumentActions method called and the path it was given.
struct Call {
    std::string what;
    std::filesystem::path path;
};

// Stands in for the real document actions and writes down what the menu pane asks for. The list
// belongs to the test and is held by reference, because the pane takes ownership of this object
// while the test still has to read the calls.
class RecordingActions : public DocumentActions {
public:
    explicit RecordingActions(std::vector<Call>& calls) : calls_(calls) {}
    void insertImageFile(const std::filesystem::path& p) override { calls_.push_back({"insertImageFile", p}); }
    ImportResult importPdf(const std::filesystem::path& p) override
    {
        calls_.push_back({"importPdf", p});
        // Claims success without touching the file, so the paths chosen in the tests need not
        // exist.
        return ImportResult::Pages;
    }
    ImportResult importOffice(const std::filesystem::path& p) override
    {
        calls_.push_back({"importOffice", p});
        return ImportResult::Pages;
    }
    bool exportDocument(const std::filesystem::path& p) override
    {
        calls_.push_back({"exportDocument", p});
        return true;
    }

private:
    std::vector<Call>& calls_;
};

// Answers every dialog with `answer` and keeps what it was shown.
struct DialogScript {
    // An empty path is what a cancelled dialog returns.
    std::filesystem::path answer;
    QString proposed;
    QString openedIn;
    int asked = 0;
};

// Replaces the file dialogs, which would otherwise wait for a user. Like the recorder it is owned
// by the pane, so the answer and the observations live in a DialogScript of the test that can be
// changed between two commands.
class ScriptedChooser : public FileChooser {
public:
    explicit ScriptedChooser(DialogScript& script) : script_(script) {}
    std::filesystem::path chooseOpenFile(QWidget*, const QString&, const QString& folder) override
    {
        ++script_.asked;
        script_.openedIn = folder;
        return script_.answer;
    }
    std::filesystem::path chooseSaveFile(QWidget*, const QString& proposed, const QString&) override
    {
        ++script_.asked;
        script_.proposed = proposed;
        return script_.answer;
    }

private:
    DialogScript& script_;
};

class MenuPanesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pictures, icons and save folder go into the state before the board is built from it.
        // The save folder is only named here, not created, so that tests can check that the menu
        // pane makes it.
        boardScreenWithRuntime(folder.path());
        const auto images = boardImageFolder();
        ASSERT_TRUE(loadPanePictures(images, state.panePictures)) << "a pane picture is missing or of a wrong size";
        BoardPictures pictures;
        ASSERT_TRUE(loadBoardPictures(images, pictures));
        state.context.backgroundPictures = pictures.backgrounds;
        state.context.deleteIcon = pictures.deleteIcon;
        state.setSaveFolder((folder.path() / "documents" / "boards").wstring());
        board = std::make_unique<CrayvoMainWnd>(state);
        board->showBoard(false, true);
        flush();
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, which would take script and calls away before
        // the board, whose menu pane may refer to both. Resetting the board here lets it go while
        // they still exist.
        board.reset();
        QCoreApplication::sendPostedEvents();
    }
    void flush()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }
    // The board's menu pane replaced by one that records and answers.
    PaneMenu& recordingMenu(std::unique_ptr<DocumentActions> actions = nullptr)
    {
        // The old pane window is deleted before its successor is attached to the same slot. A
        // second call therefore deletes the menu returned by the first, and references to that one
        // must not be used any more. Without actions of its own a test gets the recorder.
        delete board->pane(CrayvoMainWnd::PANE_MENU).window();
        auto* menu = new PaneMenu(*board, state, state.panePictures,
                                  actions ? std::move(actions) : std::make_unique<RecordingActions>(calls),
                                  std::make_unique<ScriptedChooser>(script));
        board->attachPane(CrayvoMainWnd::PANE_MENU, menu);
        return *menu;
    }
    template <class Pane>
    Pane& pane(CrayvoMainWnd::Pane which)
    {
        // The cast is unchecked: the caller must name the class that really sits in that slot.
        return *static_cast<Pane*>(board->pane(which).window());
    }
    void openMenu()
    {
        board->togglePaneAt(CrayvoMainWnd::PANE_MENU, 0, 1010);
        // A failing ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(board->pane(CrayvoMainWnd::PANE_MENU).isVisible());
    }
    static QPoint centreOf(const FakeButton& b) { return {b.x + b.width / 2, b.y + b.height / 2}; }
    void click(QWidget& w, QPoint at)
    {
        // Delivers what the click posted, so that the checks after it see the finished state.
        QTest::mouseClick(&w, Qt::LeftButton, {}, at);
        flush();
    }
    // Converted to one fixed format so that whole frames and single pixels can be compared
    // directly.
    QImage frame() { return board->canvas().grab().toImage().convertToFormat(QImage::Format_RGB32); }

    ScratchFolder folder;
    CrayvoState state;
    std::unique_ptr<CrayvoMainWnd> board;
    std::vector<Call> calls;
    DialogScript script;
};

TEST_F(MenuPanesTest, InsertRoutesTheChosenFileBySuffix)
{
    // The suffix is matched without regard to case, and it needs its dot: foopdf ends in the right
    // letters but has no suffix, so like the unsupported csv it triggers no call.
    PaneMenu& menu = recordingMenu();
    const struct {
        const char* name;
        const char* call;  // "" for nothing
    } cases[] = {
        {"a.JPG", "insertImageFile"}, {"b.Pdf", "importPdf"},   {"d.xps", "importPdf"},
        {"c.docx", "importOffice"},   {"f.XLSX", "importOffice"}, {"e.csv", ""},
        {"foopdf", ""},
    };
    for (const auto& c : cases) {
        calls.clear();
        script.answer = folder / c.name;
        menu.run(PaneMenu::INSERT);
        // An empty expected name means that no action may be called at all, which leaves nothing
        // further to compare.
        if (*c.call == 0) {
            EXPECT_TRUE(calls.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].what, c.call) << c.name;
        EXPECT_EQ(calls[0].path, folder / c.name);
    }
    // The dialog opens where Save writes, the folder made first.
    const std::filesystem::path saveFolder = folder.path() / "documents" / "boards";
    EXPECT_EQ(script.openedIn.toStdString(), saveFolder.string());
    EXPECT_TRUE(std::filesystem::is_directory(saveFolder));
    // A cancelled dialog does nothing; a real click reaches the same routing.
    calls.clear();
    script.answer.clear();
    menu.run(PaneMenu::INSERT);
    EXPECT_TRUE(calls.empty());
    // The earlier cases call run() directly; this one goes through the mouse handling of the
    // visible pane and must end in the same action.
    script.answer = folder / "photo.png";
    openMenu();
    click(menu, centreOf(menu.button(PaneMenu::INSERT)));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "insertImageFile");
}

// The dialog's patterns, matched as Linux dialogs match them (case kept).
TEST_F(MenuPanesTest, InsertFilterListsBothCasesAndWholeSuffixes)
{
    for (const char* name : {"a.JPG", "b.pdf", "c.Docx", "foopdf", "d.PPTX", "e.csv"})
        std::ofstream(folder / name).put('x');
    const QString filter = PaneMenu::insertFilter();
    // Takes the text between the first opening bracket and the closing one after it: "Files (*.pdf
    // *.PDF)" would give "*.pdf *.PDF".
    const QString patterns = filter.section('(', 1).section(')', 0, 0);
    QDir dir(QString::fromStdString(folder.path().string()));
    const QStringList listed = dir.entryList(patterns.split(' '), QDir::Files | QDir::CaseSensitive, QDir::Name);
    // c.Docx is left out because its mixed case matches neither spelling of the pattern, and
    // foopdf because the patterns include the dot.
    EXPECT_EQ(listed, QStringList({"a.JPG", "b.pdf", "d.PPTX"}));
}

TEST_F(MenuPanesTest, SaveProposesATimedNameInTheMadeFolderAndFixesTheSuffix)
{
    PaneMenu& menu = recordingMenu();
    const std::filesystem::path saveFolder = folder.path() / "documents" / "boards";
    // A pdf or zip suffix is kept as typed, in either case. Any other name gets .zip added at the
    // end, and a foreign suffix is not replaced: a.png becomes a.png.zip.
    const struct {
        const char* chosen;
        const char* written;
    } cases[] = {
        {"notes", "notes.zip"}, {"a.PDF", "a.PDF"}, {"a.Zip", "a.Zip"}, {"a.png", "a.png.zip"},
    };
    for (const auto& c : cases) {
        calls.clear();
        script.answer = saveFolder / c.chosen;
        menu.run(PaneMenu::SAVE);
        ASSERT_EQ(calls.size(), 1u) << c.chosen;
        EXPECT_EQ(calls[0].what, "exportDocument");
        EXPECT_EQ(calls[0].path, saveFolder / c.written);
    }
    // Neither the fixture nor the recorder creates this folder, so it exists because the save
    // command made it before asking.
    EXPECT_TRUE(std::filesystem::is_directory(saveFolder));
    const std::filesystem::path proposed(script.proposed.toStdString());
    EXPECT_EQ(proposed.parent_path(), saveFolder);
    // regex_match has to cover the whole file name: fourteen digits and .pdf, nothing before or
    // after. The proposal is a PDF although a name typed without a suffix becomes a zip.
    EXPECT_TRUE(std::regex_match(proposed.filename().string(), std::regex("[0-9]{14}\\.pdf")))
        << proposed.filename();
    calls.clear();
    script.answer.clear();
    menu.run(PaneMenu::SAVE);
    EXPECT_TRUE(calls.empty()) << "a cancelled dialog exports nothing";
}

// Through the board's own export: the file each name gives, read back.
TEST_F(MenuPanesTest, SaveWritesTheChosenKindOfFile)
{
    // Uses the board's real actions, with just the dialog scripted, so the command runs through to
    // a file on disk.
    PaneMenu& menu = recordingMenu(std::make_unique<BoardDocumentActions>(*board));
    board->canvas().addItemAndRender(std::make_unique<BoxItem>(RectF(0, 0, 40, 40), board->canvas().page()), true);
    const std::filesystem::path out = folder.path() / "out";
    // These paths lie outside the save folder, so the test creates their folder itself.
    std::filesystem::create_directories(out);
    // Opens read-only and asks for at least one entry, so an empty archive does not pass.
    // zip_discard closes without writing, and is skipped when opening failed and there is no
    // handle.
    auto isZip = [](const std::filesystem::path& p) {
        int error = 0;
        zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &error);
        const bool ok = z && zip_get_num_entries(z, 0) >= 1;
        if (z)
            zip_discard(z);
        return ok;
    };
    // pdfinfo prints a "Pages:" line for a document it can read, so a zip that merely carries a
    // .pdf name fails here. The tool must be installed at this path.
    auto isPdf = [&](const std::filesystem::path& p) {
        return quendra::runCmd("/usr/bin/pdfinfo", {p.string()}, folder.path().string()).find("Pages:") !=
               std::string::npos;
    };
    const struct {
        const char* chosen;
        const char* written;
        bool zip;
    } cases[] = {{"probe.pdf", "probe.pdf", false}, {"notes", "notes.zip", true}, {"a.PDF", "a.PDF", false},
                 {"b.Zip", "b.Zip", true}, {"a.png", "a.png.zip", true}};
    for (const auto& c : cases) {
        script.answer = out / c.chosen;
        menu.run(PaneMenu::SAVE);
        const std::filesystem::path written = out / c.written;
        ASSERT_TRUE(std::filesystem::exists(written)) << "nothing written for " << c.chosen;
        EXPECT_TRUE(c.zip ? isZip(written) : isPdf(written)) << c.written;
    }
}

TEST_F(MenuPanesTest, PressReleasedOutsideRunsNothing)
{
    PaneMenu& menu = pane<PaneMenu>(CrayvoMainWnd::PANE_MENU);
    openMenu();
    const QPoint close = centreOf(menu.button(PaneMenu::CLOSE));
    QTest::mousePress(&menu, Qt::LeftButton, {}, close);
    // The release lands 30 pixels to the right of the pane, which has to cancel the press on
    // Close.
    QTest::mouseRelease(&menu, Qt::LeftButton, {}, QPoint(menu.width() + 30, close.y()));
    flush();
    // A second release, now over the button but with no press before it. A pane that still
    // remembered the cancelled press would close the board here. It is sent as a bare event
    // because a helper click would bring its own press.
    QMouseEvent inside(QEvent::MouseButtonRelease, close, menu.mapToGlobal(close), Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(&menu, &inside);
    flush();
    EXPECT_TRUE(board->isVisible());
    EXPECT_FALSE(menu.button(PaneMenu::CLOSE).pressed);
    // A click that stays inside closes the board.
    click(menu, close);
    EXPECT_FALSE(board->isVisible());
}

TEST_F(MenuPanesTest, ChangeBackgroundOpensTheBackgroundPaneAtTheLowerLeft)
{
    PaneMenu& menu = pane<PaneMenu>(CrayvoMainWnd::PANE_MENU);
    openMenu();
    click(menu, centreOf(menu.button(PaneMenu::CHANGE_BACKGROUND)));
    EXPECT_FALSE(menu.isVisible());
    const PaneSlot& background = board->pane(CrayvoMainWnd::PANE_CHANGE_BK);
    ASSERT_TRUE(background.isVisible());
    EXPECT_EQ(background.geometry().left(), 10);
    // QRect::bottom() is top + height - 1, so 1 is added to get the true lower edge, which must
    // sit 58 pixels above the board's bottom.
    EXPECT_EQ(background.geometry().bottom() + 1, board->height() - 58);
    EXPECT_EQ(background.geometry().size(), QSize(503, 287));
    // The menu is hidden by now but has to keep its own size and not take over that of the
    // background pane.
    EXPECT_EQ(menu.size(), QSize(340, 273));
}

TEST_F(MenuPanesTest, SwatchesSetTheBoardBackgroundAndThePaneStaysOpen)
{
    // Kept for the end of the test, where the first swatch must bring back exactly this frame.
    const QImage start = frame();
    const std::vector<QImage>& tiles = state.context.backgroundPictures;
    ASSERT_EQ(tiles.size(), 2u);
    board->togglePaneAt(CrayvoMainWnd::PANE_CHANGE_BK, 10, 1022);
    auto& bk = pane<PaneChangeBK>(CrayvoMainWnd::PANE_CHANGE_BK);
    ASSERT_TRUE(bk.isVisible());
    const QPoint probes[] = {{0, 0}, {7, 13}, {21, 5}, {959, 539}, {1913, 1071}};
    const uint32_t plain[] = {0xFF323333, 0xFF7BA7B3, 0xFFCCD5DA, 0xFFFAF6C1};
    // Swatches count from 0 in the code and from 1 in the messages. Numbers 1 to 4 are plain
    // colours, so each must leave the background picture null and show the same colour at every
    // probe.
    for (int i = 1; i <= 4; ++i) {
        click(bk, centreOf(bk.swatch(i)));
        EXPECT_TRUE(bk.isVisible()) << "swatch " << i + 1;
        EXPECT_TRUE(state.context.backgroundPicture.isNull()) << "swatch " << i + 1;
        const QImage f = frame();
        for (QPoint p : probes)
            EXPECT_TRUE(pixelNear(f, p.x(), p.y(), plain[i - 1], 0)) << "swatch " << i + 1 << " at " << p.x();
    }
    click(bk, centreOf(bk.swatch(5)));
    ASSERT_FALSE(state.context.backgroundPicture.isNull());
    // Equal cache keys mean that the context shares the loaded tile's image data; a separate
    // picture with the same pixels would have another key.
    EXPECT_EQ(state.context.backgroundPicture.cacheKey(), tiles[1].cacheKey());
    const QImage tiled = frame();
    const QImage tile = tiles[1].convertToFormat(QImage::Format_RGB32);
    // The tile repeats every 40 pixels from the canvas corner: probe (1913, 1071) must show tile
    // pixel (33, 31).
    for (QPoint p : probes)
        EXPECT_EQ(tiled.pixel(p), tile.pixel(p.x() % 40, p.y() % 40)) << p.x();
    // Chosen while the tiled picture is up, so the comparison of whole frames also proves that no
    // tile is left behind.
    click(bk, centreOf(bk.swatch(0)));
    EXPECT_EQ(frame(), start) << "swatch 1 is the start-up background";
    EXPECT_EQ(state.context.backgroundColour, 0xFF353B40u);
    EXPECT_TRUE(bk.isVisible());
}

// The panes' texts come from their sections of the whiteboard's language file.
TEST_F(MenuPanesTest, TextsAreTranslatedFromThePanesSections)
{
    // The loaded language is shared by the whole process. The destructor clears it on every way
    // out, including the early return of a failed ASSERT, so later tests start without
    // translations.
    struct Unload {
        ~Unload() { clearLanguage(); }
    } unload;
    ASSERT_TRUE(loadLanguage(std::string(QV_SOURCE_DIR) + "/resources/language/Crayvo4.en-US.xml"));
    // SetUp built the board before the language was loaded, so a new menu is made to get
    // translated captions.
    PaneMenu& menu = recordingMenu();
    EXPECT_EQ(menu.button(PaneMenu::SAVE).text, L"Save");
    EXPECT_EQ(menu.button(PaneMenu::INSERT).text, L"Insert picture");
    EXPECT_EQ(menu.button(PaneMenu::CHANGE_BACKGROUND).text, L"Change background");
    EXPECT_EQ(menu.button(PaneMenu::CLOSE).text, L"Close");
    QWidget parent;
    PaneFont font(&parent, state.panePictures, nullptr);
    EXPECT_EQ(font.families()[1], L"SimSun");
    EXPECT_EQ(font.families()[5], L"Times New Roman");
    // Points configuration lookups through this variable at the scratch folder instead of the
    // user's own settings.
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ShareWnd share(state.sharePort, QImage());
    // The test does not create p.png, so the window has to report a failure, and the text of that
    // report must be the translated one.
    share.showLink(folder / "p.png");
    flush();
    EXPECT_EQ(share.status(), L"Upload failed");
}

// The blank-separated lines `text` wraps into within `room` pixels, and
// whether each fits (a word wider than the room does not).
struct Wrapped {
    int lines = 0;
    bool fits = true;
};
// Fills lines greedily: a word joins the current line while the result still fits. With room for
// 100 pixels, words of 60 and 50 give two lines. Empty text gives no lines and counts as fitting.
Wrapped wrapWords(const QString& text, const QFont& font, double room)
{
    const QFontMetricsF metrics(font);
    Wrapped out;
    QString line;
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + ' ' + word;
        // A word always goes onto an empty line, however wide it is; the width check made when the
        // line ends then turns fits to false.
        if (line.isEmpty() || metrics.horizontalAdvance(longer) <= room) {
            line = longer;
            continue;
        }
        out.fits = out.fits && metrics.horizontalAdvance(line) <= room;
        ++out.lines;
        line = word;
    }
    // The loop counts a line when the next word pushes it out, so the last line is still open here
    // and is counted separately.
    if (!line.isEmpty()) {
        out.fits = out.fits && metrics.horizontalAdvance(line) <= room;
        ++out.lines;
    }
    return out;
}

// In both languages every caption of the menu pane is whole: each of its
// lines fits the room above and below the button, the lines sit under the
// picture and inside the pane, and no caption runs into another button or
// caption. The font pane's sample at its starting size fits the preview, and
// the toolbar's page number its button up to four digits.
TEST_F(MenuPanesTest, EveryTextFitsInBothLanguages)
{
    struct Unload {
        ~Unload() { clearLanguage(); }
    } unload;
    for (const char* language : {"zh-CN", "en-US"}) {
        SCOPED_TRACE(language);
        // Clears the previous language first, so that a text missing from the second file cannot
        // be covered by the first one.
        clearLanguage();
        ASSERT_TRUE(loadLanguage(std::string(QV_SOURCE_DIR) + "/resources/language/Crayvo4." + language + ".xml"));
        PaneMenu& menu = recordingMenu();
        const QRectF pane = QRectF(menu.rect());
        // Areas seen so far in this language. Each button is compared with those before it, which
        // tests every pair once.
        std::vector<QRectF> taken;
        for (int i = 0; i < PaneMenu::COMMAND_COUNT; ++i) {
            const FakeButton& b = menu.button(PaneMenu::Command(i));
            const QString caption = QString::fromStdWString(b.text);
            SCOPED_TRACE(caption.toStdString());
            ASSERT_FALSE(caption.isEmpty());
            // A caption may be twice as wide as its button, so it can stick out by half a button
            // width on either side.
            const Wrapped wrapped = wrapWords(caption, FakeButton::captionFont(), 2.0 * b.width);
            EXPECT_TRUE(wrapped.fits) << "a line is wider than " << 2 * b.width << " pixels";
            const QRectF drawn = b.captionRect();
            EXPECT_EQ(drawn.width(), 2.0 * b.width);
            // Font heights can be fractional, so half a pixel of difference is allowed.
            EXPECT_GE(drawn.height() + 0.5, wrapped.lines * QFontMetricsF(FakeButton::captionFont()).height());
            EXPECT_GE(drawn.top(), b.y + b.width) << "over the picture";
            EXPECT_TRUE(pane.contains(drawn)) << "outside the pane";
            // Joins button and caption, so a caption touching a neighbour's picture is caught as
            // well as two overlapping captions. Areas that merely share an edge do not count as
            // intersecting.
            const QRectF area = drawn.united(QRectF(b.x, b.y, b.width, b.height));
            for (const QRectF& other : taken)
                EXPECT_FALSE(area.intersects(other)) << "runs into another button";
            taken.push_back(area);
        }
        QWidget parent;
        const PaneFont font(&parent, state.panePictures, nullptr);
        QFont sampleFont(QString::fromStdWString(font.style().fontFamily));
        sampleFont.setPixelSize(font.style().size);
        const QRect room = font.previewRect().adjusted(PaneFont::kGap, PaneFont::kGap, -PaneFont::kGap, -PaneFont::kGap);
        const QString sample = QString::fromStdWString(translateText(L"Font sample 字体样本", "PaneFont"));
        // The wrapped text may come out taller or wider than the rectangle it was given, and the
        // containment check below catches exactly that.
        const QRect needed = QFontMetrics(sampleFont).boundingRect(room, Qt::AlignVCenter | Qt::TextWordWrap, sample);
        EXPECT_TRUE(room.contains(needed)) << "font sample " << sample.toStdString() << " is cut";
    }
    QFont number(kPaneLatinFont);
    // The largest number of each length from one to four digits; the font size is chosen anew for
    // each.
    for (int pages : {9, 99, 999, 9999}) {
        number.setPixelSize(PaneToolbar::pageNumberSize(pages));
        EXPECT_LE(QFontMetrics(number).horizontalAdvance(QString::number(pages)), PaneToolbar::kButtonSize) << pages;
    }
}

// Works on font panes that are not shown. Its click hides the inherited one and sends the mouse
// events straight to the widget, without relying on a visible window.
class FontPaneTest : public MenuPanesTest {
protected:
    void send(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
    {
        // A move names no button as its cause and reports the held ones in buttons; press and
        // release name the left button. A release passes NoButton as the remaining state, since
        // the button is already up.
        QMouseEvent e(type, at, w.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      {});
        QCoreApplication::sendEvent(&w, &e);
        flush();
    }
    void click(QWidget& w, QPoint at)
    {
        send(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
        send(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
    }
    static QPoint inBox(const FakeButtonBox& box, int index)
    {
        const FakeButton& b = *box.buttons()[size_t(index)];
        // Button positions are relative to their box, so the box's own offset is added to get pane
        // coordinates.
        return {box.x + b.x + b.width / 2, box.y + b.y + b.height / 2};
    }
};

TEST_F(FontPaneTest, ControlsChangeTheRecordAndNeverTheCanvas)
{
    PaneFont& font = pane<PaneFont>(CrayvoMainWnd::PANE_FONT);
    const PenStyle penBefore = board->canvas().pen();
    const RenderCounts countsBefore = board->canvas().renderer().counts();
    EXPECT_EQ(font.style().size, 24);
    EXPECT_EQ(font.style().colour, 0xFFFF0000u);
    EXPECT_EQ(font.style().fontFamily, L"Arial");
    EXPECT_EQ(font.families().size(), 9u);

    const FakeSlider& s = font.slider();
    const int half = s.knobSize / 2;
    // The knob's centre travels over the width less one knob. With a width of 100, a knob of 20
    // and a value of 0.5 it is 80 * 0.5 + 10 = 50 pixels from the slider's left edge. The press
    // must hit it for the drag to start there.
    const QPoint knob(int((s.width - 2 * half) * s.getValue()) + s.x + half, s.y + s.height / 2);
    send(font, QEvent::MouseButtonPress, knob, Qt::LeftButton);
    // Dragging far past the end must stop at the largest size, 72.
    send(font, QEvent::MouseMove, knob + QPoint(1000, 0), Qt::LeftButton);
    send(font, QEvent::MouseButtonRelease, knob + QPoint(1000, 0), Qt::NoButton);
    EXPECT_EQ(font.style().size, 72);

    // Two choices in a row, so that the count below shows that the second one released the first.
    click(font, inBox(font.alignmentBox(), 1));
    click(font, inBox(font.alignmentBox(), 2));
    EXPECT_EQ(font.style().alignment, 2);
    int checked = 0;
    for (const auto& b : font.alignmentBox().buttons())
        checked += b->isChecked();
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(font.alignmentBox().buttons()[2]->isChecked());

    const FakeButton& bold = font.boldButton();
    click(font, {bold.x + 4, bold.y + 4});
    EXPECT_TRUE(font.style().bold);
    click(font, {bold.x + 4, bold.y + 4});
    EXPECT_FALSE(font.style().bold);
    click(font, inBox(font.paletteBox(), 29));
    // The alpha byte is 0xFE, so the check would fail for fully opaque black, 0xFF000000.
    EXPECT_EQ(font.style().colour, 0xFE000000u);

    // The pane stayed hidden throughout, and equal render counts show that its changes caused no
    // drawing on the canvas.
    EXPECT_FALSE(font.isVisible());
    EXPECT_EQ(board->canvas().pen().kind, penBefore.kind);
    EXPECT_EQ(board->canvas().pen().colour, penBefore.colour);
    EXPECT_EQ(board->canvas().renderer().counts(), countsBefore);
}

TEST_F(FontPaneTest, EveryChangeHandsOverTheWholeRecord)
{
    std::vector<TextStyle> handed;
    QWidget parent;
    // The callback stores a copy of each record. The pane is a local child of parent and is
    // declared after it, so it is destroyed first and parent does not try to delete it; handed
    // outlives both.
    PaneFont font(&parent, state.panePictures, [&](const TextStyle& s) { handed.push_back(s); });
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(handed.empty()) << "building the pane changes nothing";
    click(font, {font.italicButton().x + 4, font.italicButton().y + 4});
    click(font, inBox(font.alignmentBox(), 1));
    // One record per click: press and release together count as a single change.
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_TRUE(handed[0].italic);
    // The second click changed just the alignment, yet its record still carries the italic set
    // before and the untouched size.
    EXPECT_TRUE(handed[1].italic);
    EXPECT_EQ(handed[1].alignment, 1);
    EXPECT_EQ(handed[1].size, 24);
}

}  // namespace
