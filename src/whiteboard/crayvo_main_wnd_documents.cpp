// The board window's document import and export. UI thread.
//
// Import: the converters run on a worker thread behind a WaitWnd and touch
// no page; the pictures they leave become pages here afterwards. Export: the
// pages are rendered here (they are the UI thread's), a small board written
// at once, a larger one handed page by page to the export worker while the
// WaitWnd's loop keeps the dots moving. Either way the board is busy: the
// messages that would change pages, items or the view wait in
// heldWhileBusy_ and run in order when the work is over.
#include "whiteboard/crayvo_main_wnd.h"

#include "whiteboard/board_messages.h"
#include "whiteboard/board_utilities.h"
#include "whiteboard/documents/document_conversion.h"
#include "whiteboard/documents/document_kind.h"
#include "whiteboard/documents/export_worker.h"
#include "whiteboard/documents/export_writers.h"
#include "whiteboard/documents/page_folder.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/graphics_view.h"
#include "whiteboard/image_item.h"
#include "whiteboard/wait_wnd.h"
#include "platform/logger.h"
#include "platform/quendra.h"
#include "platform/thread_handoff.h"
#include "platform/window_message.h"

#include <QMessageBox>

#include <atomic>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

// Marks the board busy for its lifetime; at its end the held work runs in
// the order it arrived (work held meanwhile by that work runs too).
class CrayvoMainWnd::BusyScope {
public:
    explicit BusyScope(CrayvoMainWnd& board) : board_(board) { board_.documentBusy_ = true; }
    ~BusyScope()
    {
        board_.documentBusy_ = false;
        for (size_t i = 0; i < board_.heldWhileBusy_.size(); ++i) {
            auto work = std::move(board_.heldWhileBusy_[i]);
            work();
        }
        board_.heldWhileBusy_.clear();
    }

private:
    CrayvoMainWnd& board_;
};

bool CrayvoMainWnd::isHeldWhileBusy(int message)
{
    switch (message) {
    case UM_PAGE_SELECT:
    case UM_DELETE_ITEM:
    case UM_INSERT_IMAGE:
    case UM_CLEAR_ALL:
    case UM_IMAGE_ZOOM:
    case UM_NEXT_PAGE:
    case UM_ROTATE:
    case UM_START_CAPTURE:
        return true;
    default:
        return false;
    }
}

void CrayvoMainWnd::runWhenIdle(std::function<void()> work)
{
    if (documentBusy_)
        heldWhileBusy_.push_back(std::move(work));
    else
        work();
}

ImportResult CrayvoMainWnd::importPdf(const fs::path& path) { return importDocument(path, false); }

ImportResult CrayvoMainWnd::importOffice(const fs::path& path) { return importDocument(path, true); }

ImportResult CrayvoMainWnd::importDocument(const fs::path& path, bool office)
{
    std::error_code error;
    if (path.empty() || !fs::is_regular_file(path, error))
        return ImportResult::NotARegularFile;
    if (documentBusy_) {
        logout("whiteboard: an import was asked while another document operation runs");
        return ImportResult::FolderError;
    }
    const fs::path temp = getTempFolder();
    if (temp.empty())
        return ImportResult::FolderError;
    const DocumentSettings& settings = state_.documents;
    ConversionRequest request;
    request.document = fs::absolute(path, error);
    request.tempFolder = temp;
    request.converterFolder =
        settings.converterFolder.empty() ? fs::path(quendra::getAppDir()) : fs::absolute(settings.converterFolder, error);
    request.limitMs = settings.converterLimitMs;
    request.boardSize = state_.context.boardSize();
    request.office = office;

    BusyScope busy(*this);
    std::atomic<ConversionEnd> end{ConversionEnd::ConverterMissing};
    {
        // The window exists before the worker starts, so its UM_CLOSE cannot
        // be lost however soon it comes.
        WaitWnd wait(QString::fromStdWString(translateText(L"努力加载中", "CrayvoMainWnd")), this);
        std::thread worker([&request, &end, &wait] {
            end = convertDocument(request);
            postWindowMessage(&wait, UM_CLOSE);
        });
        wait.run();
        worker.join();
    }
    switch (end.load()) {
    case ConversionEnd::ConverterMissing:
        return ImportResult::ConverterMissing;
    case ConversionEnd::TimedOut:
        return ImportResult::TimedOut;
    case ConversionEnd::FolderError:
        return ImportResult::FolderError;
    case ConversionEnd::Converted:
        break;
    }
    return appendImportedPages(pictureFolderOf(temp)) > 0 ? ImportResult::Pages : ImportResult::NoPages;
}

// Every readable picture of `folder` in natural order becomes a page at the
// end of the board; the first becomes current, shown at the default view,
// which the later ones are fitted for as well. Returns the pages added.
int CrayvoMainWnd::appendImportedPages(const fs::path& folder)
{
    int added = 0;
    for (const fs::path& file : listPagePictures(folder)) {
        auto page = makePage();
        auto picture = std::make_unique<ImageItem>(RectF(0, 0, 10, 10), page.get());
        if (!picture->load(file)) {
            logout("whiteboard: imported page %s is not a readable picture", file.filename().c_str());
            continue;
        }
        GraphicsPage* appended = pages_.emplace_back(std::move(page)).get();
        if (added == 0) {
            canvas_->setPage(appended, false);
            canvas_->resetViewport();
        }
        canvas_->fitToBoard(*picture);
        appended->addItem(std::move(picture));
        ++added;
    }
    if (added > 0) {
        pagesChanged(true);
        panes_[PANE_PAGE].setVisible(false);
        canvas_->refresh();
    }
    return added;
}

bool CrayvoMainWnd::exportDocument(const fs::path& path)
{
    return exportsAsZip(path) ? exportZip(path) : exportPdf(path);
}

bool CrayvoMainWnd::exportPdf(const fs::path& path)
{
    const fs::path temp = getTempFolder();
    if (temp.empty() || path.empty()) {
        showExportFailure();
        return false;
    }
    return runExport(*makePdfExportWriter(path, temp));
}

bool CrayvoMainWnd::exportZip(const fs::path& path)
{
    const fs::path temp = getTempFolder();
    if (temp.empty() || path.empty()) {
        showExportFailure();
        return false;
    }
    return runExport(*makeZipExportWriter(path, temp));
}

bool CrayvoMainWnd::runExport(PageExportWriter& writer)
{
    if (documentBusy_) {
        logout("whiteboard: an export was asked while another document operation runs");
        return false;
    }
    BusyScope busy(*this);
    bool written = false;
    if (writer.begin()) {
        if (int(pages_.size()) > kInlineExportPages) {
            written = exportOnWorker(writer);
        } else {
            for (int i = 0; i < int(pages_.size()); ++i)
                writer.addPage(renderForExport(i), i);
            written = writer.finish();
        }
    }
    // The export cleared the selections.
    canvas_->refresh();
    refreshToolbar();
    if (!written)
        showExportFailure();
    return written;
}

bool CrayvoMainWnd::exportOnWorker(PageExportWriter& writer)
{
    WaitWnd wait(QString::fromStdWString(translateText(L"正在导出，请等待", "CrayvoMainWnd")), this);
    std::atomic<bool> written{false};
    // One page is rendered per turn of the wait window's loop: the worker
    // asks for the next page each time it takes one.
    const int count = int(pages_.size());
    int next = 0;
    std::unique_ptr<ExportWorker> worker;
    auto renderNext = [this, &next, count, &worker] {
        if (next < count) {
            const int index = next++;
            worker->addPage(renderForExport(index), index);
        } else if (next == count) {
            ++next;
            worker->endPages();
        }
    };
    worker = std::make_unique<ExportWorker>(
        writer,
        [this, &renderNext] { queueCall(this, renderNext); },
        [&written, &wait](bool ok) {
            written = ok;
            postWindowMessage(&wait, UM_CLOSE);
        });
    renderNext();
    wait.run();
    worker->join();
    return written.load();
}

// Page `index` as the board shows it: the current page through the canvas's
// present view, any other at the default view; no selection frames.
QImage CrayvoMainWnd::renderForExport(int index)
{
    GraphicsPage& page = *pages_[size_t(index)];
    page.deselectAll();
    RectF viewport = canvas_->viewport();
    if (&page != canvas_->page())
        viewport = GraphicsPage::defaultViewport(state_.context.boardSize());
    return GraphicsView::renderPageBitmap(page, viewport);
}

void CrayvoMainWnd::showExportFailure()
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString(),
                                QString::fromStdWString(translateText(L"保存文件失败", "CrayvoMainWnd")),
                                QMessageBox::Ok, this);
    box->setObjectName("ExportFailure");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
