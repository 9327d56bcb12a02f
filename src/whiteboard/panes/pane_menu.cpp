/*
 * Offers four commands as captioned buttons: save, insert, change background and close. A click
 * arrives at paneMessage, which finds the button's index and passes it to run as a Command. Saving
 * and inserting ask the file chooser for a path and hand it to the document actions, logging
 * failures rather than showing them; the other two commands are passed on to the board. The order
 * of the layout table, the buttons and the Command values must stay the same, because one index
 * serves all three.
 */
#include "whiteboard/panes/pane_menu.h"

#include "whiteboard/board_utilities.h"
#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/crayvo_state.h"
#include "whiteboard/documents/document_kind.h"
#include "platform/logger.h"
#include "platform/quendra.h"
#include "platform/window_message.h"

#include <QPainter>

namespace {
constexpr int kBackgroundId = 2120;
constexpr int kDefaultWidth = 340, kDefaultHeight = 273;
constexpr int kButtonWidth = 46, kButtonHeight = 72;

// One button: its picture, its caption before translation, and its corner in the pane.
struct ButtonLayout {
    int pictureId;
    const wchar_t* caption;
    int x, y;
};
// By PaneMenu::Command.
constexpr ButtonLayout kLayout[PaneMenu::COMMAND_COUNT] = {
    {2119, L"保存", 50, 38},
    {2121, L"插入图片", 146, 38},
    {2123, L"更换背景", 242, 38},
    {2124, L"关闭", 50, 160},
};

// Where the background pane opens: its left edge and its bottom's distance
// from the board's bottom.
constexpr int kBackgroundPaneLeft = 10;
constexpr int kBackgroundPaneBottomGap = 58;

// Each pattern in lower and upper case, separated by blanks.
QString bothCases(std::initializer_list<const char*> suffixes)
{
    // For jpg and png this gives "*.jpg *.JPG *.png *.PNG". A mixed spelling such as "Jpg" gets no
    // pattern.
    QStringList patterns;
    for (const char* s : suffixes) {
        patterns << QString("*.") + s;
        patterns << QString("*.") + QString(s).toUpper();
    }
    return patterns.join(' ');
}

// The switch has no default, so a compiler that checks enum switches can point out a result added
// later; until it is named here it reads "unknown".
const char* importName(ImportResult r)
{
    switch (r) {
    case ImportResult::Pages: return "pages added";
    case ImportResult::NotARegularFile: return "not a regular file";
    case ImportResult::ConverterMissing: return "converter missing";
    case ImportResult::TimedOut: return "converter timed out";
    case ImportResult::NoPages: return "no pages";
    case ImportResult::FolderError: return "temporary folder error";
    }
    return "unknown";
}

void logImport(const char* kind, const std::filesystem::path& path, ImportResult r)
{
    // Success is silent; every other result leaves one line with the kind, the path and the
    // reason.
    if (r != ImportResult::Pages)
        logout("menu: %s import of %s: %s", kind, path.c_str(), importName(r));
}
}  // namespace

QString PaneMenu::insertFilter()
{
    return "All files (" + bothCases({"jpg", "png", "bmp", "gif", "pdf", "xps", "doc", "docx", "ppt", "pptx", "xls", "xlsx"}) +
           ")";
}

QString PaneMenu::saveFilter()
{
    // Qt separates the dialog's filters with two semicolons, so PDF and ZIP appear as two choices,
    // PDF first.
    return "PDF (" + bothCases({"pdf"}) + ");;ZIP (" + bothCases({"zip"}) + ")";
}

PaneMenu::PaneMenu(CrayvoMainWnd& board, const CrayvoState& state, const PanePictures& pictures,
                   std::unique_ptr<DocumentActions> actions, std::unique_ptr<FileChooser> chooser)
    : PaneWnd(&board), board_(board), state_(state), actions_(std::move(actions)), chooser_(std::move(chooser))
{
    setObjectName("PaneMenu");
    if (const auto it = pictures.find(kBackgroundId); it != pictures.end())
        background_ = it->second.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    else
        logout("menu pane: picture %d missing", kBackgroundId);
    // The fallback size leaves room for the whole table: the rightmost button ends at 242 + 46 =
    // 288 and the lowest at 160 + 72 = 232, inside 340 x 273.
    resize(background_.isNull() ? QSize(kDefaultWidth, kDefaultHeight) : background_.size());
    for (int i = 0; i < COMMAND_COUNT; ++i) {
        FakeButton& b = buttons_[size_t(i)];
        const ButtonLayout& l = kLayout[i];
        b.style = FakeButton::PICTURE_AND_CAPTION;
        b.owner = this;
        b.setPosition(l.x, l.y);
        b.setSize(kButtonWidth, kButtonHeight);
        // A picture that fails to load is only logged; the button keeps its place and still gets
        // its caption.
        if (!b.loadPictures(pictures, l.pictureId))
            logout("menu pane: picture %d missing", l.pictureId);
        b.text = translateText(l.caption, "PaneMenu");
    }
}

void PaneMenu::paintPane(QPainter& painter, const QRect& area)
{
    if (!background_.isNull())
        painter.drawImage(area, background_);
    for (FakeButton& b : buttons_)
        b.draw(painter);
}

void PaneMenu::paneMouseDown(int x, int y)
{
    for (FakeButton& b : buttons_)
        b.onMouseDown(x, y);
    redraw();
}

void PaneMenu::paneMouseUp(int x, int y)
{
    for (FakeButton& b : buttons_)
        b.onMouseUp(x, y);
    redraw();
}

void PaneMenu::cancelPresses()
{
    // Resets the pressed state without sending the buttons a release.
    for (FakeButton& b : buttons_)
        b.pressed = false;
    redraw();
}

void PaneMenu::paneMessage(int message, intptr_t wParam, intptr_t)
{
    if (message != UM_BUTTON_CLICK)
        return;
    // The loop index doubles as the Command value, which holds while buttons_ is filled in the
    // enum's order.
    for (int i = 0; i < COMMAND_COUNT; ++i)
        if (buttons_[size_t(i)].id() == uint64_t(wParam))
            return run(Command(i));
}

// Close is sent to the board as a message instead of being carried out here. COMMAND_COUNT is the
// number of commands, not one of them, and does nothing.
void PaneMenu::run(Command which)
{
    switch (which) {
    case SAVE: save(); break;
    case INSERT: insert(); break;
    case CHANGE_BACKGROUND: changeBackground(); break;
    case CLOSE: postWindowMessage(&board_, UM_CLOSE, 0, 0); break;
    case COMMAND_COUNT: break;
    }
}

// The dialog opens where Save writes: the save folder (made first), or the
// user's documents folder without one.
void PaneMenu::insert()
{
    const std::string folder = quendra::wstr2str(state_.getSaveFolder(), quendra::CP_UTF8);
    // A folder that cannot be made does not end the command: the failure is logged and the dialog
    // is opened on that path all the same.
    if (!folder.empty() && !quendra::mkdir(folder))
        logout("menu: save folder %s cannot be made", folder.c_str());
    const std::filesystem::path path =
        chooser_->chooseOpenFile(&board_, insertFilter(), QString::fromStdString(folder));
    // An empty path means there is no file to insert, and the command ends without a log line.
    if (path.empty())
        return;
    // The kind decides which action gets the file. Both imports report their result to the log; a
    // picture is passed on without one, and a file of no known kind is dropped silently.
    switch (documentKindOf(path)) {
    case DocumentKind::Picture: actions_->insertImageFile(path); break;
    case DocumentKind::Pdf: logImport("PDF", path, actions_->importPdf(path)); break;
    case DocumentKind::Office: logImport("Office", path, actions_->importOffice(path)); break;
    case DocumentKind::None: break;
    }
}

// The dialog opens in the save folder, made first, on a name from the
// current time. Without a save folder the dialog proposes the bare name.
void PaneMenu::save()
{
    const std::string folder = quendra::wstr2str(state_.getSaveFolder(), quendra::CP_UTF8);
    // The proposal always ends in .pdf. With a save folder of /home/a/boards and a time text T it
    // becomes /home/a/boards/T.pdf.
    std::string proposed = quendra::getCurrentTime() + ".pdf";
    if (!folder.empty()) {
        if (!quendra::mkdir(folder))
            logout("menu: save folder %s cannot be made", folder.c_str());
        proposed = (std::filesystem::path(folder) / proposed).string();
    }
    const std::filesystem::path chosen =
        chooser_->chooseSaveFile(&board_, QString::fromStdString(proposed), saveFilter());
    if (chosen.empty())
        return;
    // The path written is the one exportPathFor derives from the choice, so the log below names
    // that path and not the chosen one.
    const std::filesystem::path path = exportPathFor(chosen);
    if (!actions_->exportDocument(path))
        logout("menu: nothing written to %s", path.c_str());
}

void PaneMenu::changeBackground()
{
    // The menu hides itself before the background pane is toggled, so the two are not left showing
    // together.
    setVisible(false);
    // The point is worked out in the board's coordinates and then mapped to the screen: on a board
    // 1000 high it is (10, 942) before mapping.
    const QPoint at = board_.mapToGlobal(QPoint(kBackgroundPaneLeft, board_.height() - kBackgroundPaneBottomGap));
    board_.togglePaneAt(CrayvoMainWnd::PANE_CHANGE_BK, at.x(), at.y());
}
