#pragma once
// A board window with its own state, temporary folder and converter folder,
// for the import and export tests.
#include "canvas_test_support.h"
#include "document_test_support.h"

#include "whiteboard/board_utilities.h"
#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/graphics_view.h"
#include "whiteboard/image_item.h"

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>

class DocumentBoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureWidgetApp();
        // The board's temporary folder goes below a private runtime folder.
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        const BoardContext ctx = makeContext(0, 0);
        state.context.deleteIcon = ctx.deleteIcon;
        state.context.rotateIcon = ctx.rotateIcon;
        state.documents.converterFolder = QV_PROGRAM_DIR;
        board = std::make_unique<CrayvoMainWnd>(state);
        QCoreApplication::sendPostedEvents();
    }
    void TearDown() override
    {
        board.reset();
        QCoreApplication::sendPostedEvents();
    }
    void addPages(int count)
    {
        while (int(board->pages().size()) < count)
            board->addPage(nullptr, false);
    }
    // The board's centre pixel of page `index` at the default view.
    uint32_t pageColour(int index)
    {
        const QSize size = state.context.boardSize();
        const RectF view(float(-(size.width() / 2)), float(-(size.height() / 2)), float(size.width()),
                         float(size.height()));
        return centreColour(GraphicsView::renderPageBitmap(*board->pages()[size_t(index)], view));
    }
    // A fake converter: a shell script in the private program folder.
    void writeFake(const std::string& name, const std::string& body)
    {
        const std::filesystem::path file = programs.path() / name;
        writeBytes(file, "#!/bin/sh\n" + body + "\n");
        chmod(file.c_str(), 0700);
    }
    std::filesystem::path temp() const { return getTempFolder(); }

    ScratchFolder runtime;
    ScratchFolder programs;  // fake converters
    ScratchFolder files;     // documents and pictures of the test
    CrayvoState state;
    std::unique_ptr<CrayvoMainWnd> board;
};

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
