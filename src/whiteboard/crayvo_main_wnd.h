#pragma once
// The whiteboard's one top-level window, named "CrayvoMainWnd": a frameless
// full-screen tool window on the primary screen that owns the pages, the
// canvas showing the current page, the pane list, the toolbar and the share
// window, and carries out the library's requests posted to it as
// WindowMessages (board_messages.h).
//
// UI thread only; other threads reach it by posting. The state outlives the
// board; the board publishes itself in state.context.boardWindow at the end
// of its construction and withdraws on destruction. It is created hidden;
// the user never closes it (Esc and a window-manager close hide it).
#include "whiteboard/board_pane_slots.h"
#include "whiteboard/capture/capture_services.h"
#include "whiteboard/crayvo_state.h"

#include <QImage>
#include <QWidget>

#include <any>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class GraphicsPage;
class GraphicsView;
class PanePage;
class PageExportWriter;
class PaneToolbar;
class QScreen;
class ShareWnd;

// How a document import ended.
enum class ImportResult {
    Pages,             // at least one page was added
    NotARegularFile,   // the path is missing or not a regular file
    ConverterMissing,  // a converter program is not in the program folder
    TimedOut,          // the converter ran past its limit and was killed
    NoPages,           // the converter ended without a page (broken, locked or hostile document)
    FolderError,       // the converter's temporary folder could not be emptied or made
};

// The font pane's record; the board discards it.
struct TextStyle {
    int32_t size = 0;
    uint32_t colour = 0;
    std::wstring fontFamily;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int32_t alignment = 0;
};

class CrayvoMainWnd : public QWidget {
public:
    // Indexes into the pane list, in its order.
    enum Pane : int { PANE_BRUSH, PANE_SHAPE, PANE_PAGE, PANE_FONT, PANE_MENU, PANE_CHANGE_BK, PANE_COUNT };
    static constexpr int kPageStripWidth = 364;

    explicit CrayvoMainWnd(CrayvoState& state);
    ~CrayvoMainWnd() override;

    // The one show / hide routine. Showing a hidden board raises, activates
    // and focuses the canvas; hiding hides the panes and the toolbar. With
    // `notify`, the owner gets UM_DRAWING_BOARD on a real change only.
    void showBoard(bool notify, bool show);

    // Without a picture: a new empty page after the current one, unless
    // onlyWhenCurrentNotEmpty and the current page has no items. With one:
    // no page; it becomes the current page's locked background ("bk.png" in
    // the temporary folder). Either way the view is reset.
    void addPage(const QImage* picture, bool onlyWhenCurrentNotEmpty);
    void nextPage();
    void previousPage();
    // An index out of range is ignored, and so is deleting the only page.
    // UM_PAGE_SELECT carries the page's id (uint64_t payload) as well and is
    // ignored unless the page at that index has it.
    void selectPage(int index);
    void deletePage(int index);
    // UM_INSERT_IMAGE: a picture file inserted into the current page, or the
    // same picture already there selected.
    void insertImage(const std::filesystem::path& path);
    // A picture file chosen in the menu pane, fitted to the board.
    void insertImageFile(const std::filesystem::path& path);
    // UM_CLEAR_ALL: one empty page left, the board hidden with notification.
    void clearAll();

    void togglePageStrip();
    void hidePanes();
    // The given pane shown (centred on / at x, y) when it was hidden and
    // hidden when it was shown; every other pane hidden.
    void togglePaneCentered(Pane pane, int x, int y);
    void togglePaneAt(Pane pane, int x, int y);
    void setTextStyle(const TextStyle& style);

    // Document import: a PDF or XPS file's pages, or an Office document's
    // pages through its PDF, appended at the end of the board, the first of
    // them current. The converters run on a worker behind a WaitWnd; the
    // pages are built here afterwards. Export: every page written to one PDF,
    // or to one ZIP of page pictures for a ".zip" path
    // (documents/document_kind.h); false when nothing was written (the user
    // is told). Boards of more than kInlineExportPages pages are written by a
    // worker behind a WaitWnd. While any of these runs, page-changing
    // messages are held and replayed in order afterwards.
    // (crayvo_main_wnd_documents.cpp)
    static constexpr int kInlineExportPages = 5;
    ImportResult importPdf(const std::filesystem::path& path);
    ImportResult importOffice(const std::filesystem::path& path);
    bool exportDocument(const std::filesystem::path& path);
    bool exportPdf(const std::filesystem::path& path);
    bool exportZip(const std::filesystem::path& path);
    // An import or export is running (its wait window's loop may be too).
    bool documentBusy() const { return documentBusy_; }
    // Runs `work` now, or after the running import or export, in order with
    // the held messages.
    void runWhenIdle(std::function<void()> work);
    // UM_START_CAPTURE: hides the board (no owner message) and runs the
    // capture toolbar modally; a captured picture goes onto the current page,
    // selected, with the select tool. The board then comes back (an owner
    // message only when the picture does not load). A request while a
    // capture runs is ignored. Returns after the capture ended.
    void startCapture();
    // The grab, shutter and settle time the next captures use.
    void setCaptureServices(CaptureServices services) { captureServices_ = std::move(services); }

    GraphicsView& canvas() const { return *canvas_; }
    const std::vector<std::unique_ptr<GraphicsPage>>& pages() const { return pages_; }
    // The canvas's current page's index in pages, -1 when it is not there.
    int currentPageIndex() const;
    const PaneSlot& pane(Pane pane) const { return panes_[size_t(pane)]; }
    // Puts a pane window (a child of the board) into its slot.
    void attachPane(Pane pane, PaneWnd* window);
    PaneToolbar& toolbar() const { return *toolbar_; }
    // Made with the board and never shown by it.
    ShareWnd& shareWindow() const { return *shareWnd_; }
    // The current page as the canvas shows it (its viewport), written as a
    // PNG at `path` (replaced whole), its folder made first; false when
    // nothing was written. The picture a share of the board would link to.
    bool saveCurrentPagePicture(const std::filesystem::path& path);

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void handleMessage(int message, intptr_t wParam, intptr_t lParam, const std::any& payload);
    void placeOnScreen(QScreen* screen);
    void followPrimaryScreen(QScreen* screen);
    void layoutChildren();
    void refreshToolbar();
    void postToOwner(int message, intptr_t wParam, intptr_t lParam) const;
    void togglePane(Pane pane, int x, int y, bool centred);
    void fillPageStrip();
    // Every change of the page list or of the current page ends here: the
    // toolbar's page number, previous / next and the current page's undo /
    // redo follow the board. `stripStale`: the list changed by other means
    // than the page strip, whose entries are dropped.
    void pagesChanged(bool stripStale);
    // The font, menu and background panes into their slots.
    void attachMenuPanes();
    void createShareWindow();
    std::unique_ptr<GraphicsPage> makePage();
    // Documents (crayvo_main_wnd_documents.cpp).
    class BusyScope;
    static bool isHeldWhileBusy(int message);
    ImportResult importDocument(const std::filesystem::path& path, bool office);
    int appendImportedPages(const std::filesystem::path& folder);
    bool runExport(PageExportWriter& writer);
    bool exportOnWorker(PageExportWriter& writer);
    QImage renderForExport(int index);
    void showExportFailure();

    CrayvoState& state_;
    GraphicsView* canvas_;  // child widget, owned through Qt's parent
    std::vector<std::unique_ptr<GraphicsPage>> pages_;
    bool initialised_ = false;
    std::array<PaneSlot, PANE_COUNT> panes_{PaneSlot("PaneBrush"), PaneSlot("PaneShape"), PaneSlot("PanePage"),
                                            PaneSlot("PaneFont"), PaneSlot("PaneMenu"), PaneSlot("PaneChangeBK")};
    PaneToolbar* toolbar_ = nullptr;  // child widget, owned through Qt's parent
    PanePage* pageStrip_ = nullptr;   // child widget in the PANE_PAGE slot, owned through Qt's parent
    std::unique_ptr<ShareWnd> shareWnd_;  // a top-level window of its own
    QScreen* followedScreen_ = nullptr;
    CaptureServices captureServices_ = defaultCaptureServices();
    bool capturing_ = false;
    bool documentBusy_ = false;
    std::vector<std::function<void()>> heldWhileBusy_;  // replayed in order when the work ends
};
