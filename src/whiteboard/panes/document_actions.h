#pragma once
// What the menu pane asks of the board for a chosen file: a picture into
// the current page, a document's pages after it, or every page exported.
// The board's form forwards to CrayvoMainWnd; tests give a recorder.
// UI thread only.
#include "whiteboard/crayvo_main_wnd.h"

#include <filesystem>

class DocumentActions {
public:
    virtual ~DocumentActions() = default;
    virtual void insertImageFile(const std::filesystem::path& path) = 0;
    virtual ImportResult importPdf(const std::filesystem::path& path) = 0;
    virtual ImportResult importOffice(const std::filesystem::path& path) = 0;
    // False when nothing was written.
    virtual bool exportDocument(const std::filesystem::path& path) = 0;
};

// The board's own entries. The board outlives the object.
class BoardDocumentActions : public DocumentActions {
public:
    explicit BoardDocumentActions(CrayvoMainWnd& board) : board_(board) {}
    void insertImageFile(const std::filesystem::path& path) override { board_.insertImageFile(path); }
    ImportResult importPdf(const std::filesystem::path& path) override { return board_.importPdf(path); }
    ImportResult importOffice(const std::filesystem::path& path) override { return board_.importOffice(path); }
    bool exportDocument(const std::filesystem::path& path) override { return board_.exportDocument(path); }

private:
    CrayvoMainWnd& board_;
};
