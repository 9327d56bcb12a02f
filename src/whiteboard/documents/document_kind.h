#pragma once
// What the board does with a file the user picks to insert, and what an
// export writes, decided by the file's suffix alone (case ignored). Pure
// functions, any thread.
#include <filesystem>

enum class DocumentKind {
    Picture,  // JPG, PNG, BMP, GIF: inserted into the current page
    Pdf,      // PDF, XPS: pages through the page renderer
    Office,   // DOC(X), PPT(X), XLS(X): converted to PDF first
    None,     // anything else: ignored
};

DocumentKind documentKindOf(const std::filesystem::path& file);

// The path an export writes for the name the user chose in the save dialog:
// a ".pdf" or ".zip" name stands, any other gets ".zip" appended.
std::filesystem::path exportPathFor(const std::filesystem::path& chosen);

// True when an export to `path` writes a ZIP of page pictures, false for a PDF.
bool exportsAsZip(const std::filesystem::path& path);
