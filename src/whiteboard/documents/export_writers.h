#pragma once
// The two writers of a board export: every page picture becomes a PNG file
// "0000.png" on in a temporary folder, which goes into one PDF (a page of
// the picture's size, one point per pixel) or into one ZIP archive. The
// result is written as "<path>.part" and renamed to the path only when it is
// complete with at least one page; on failure the partial file and the
// temporary folder are removed. A writer is used by one thread at a time
// (the UI thread for small boards, the export worker for larger ones).
#include <QImage>

#include <filesystem>
#include <memory>

class PageExportWriter {
public:
    virtual ~PageExportWriter() = default;
    // Creates the temporary folder and opens the output; false when either
    // fails (then nothing is left behind).
    virtual bool begin() = 0;
    // The page of board index `index`. A picture that cannot be saved as PNG
    // is left out; a failure of the output ends the export (false from here
    // on, and finish() fails).
    virtual bool addPage(const QImage& picture, int index) = 0;
    // Completes the output and renames it into place; false when nothing or
    // nothing whole was written. The temporary folder is removed either way.
    virtual bool finish() = 0;
};

// `tempFolder` is the board's temporary folder; the PDF writer works in its
// "bmp2png2pdf", the ZIP writer in its "bmp2png".
std::unique_ptr<PageExportWriter> makePdfExportWriter(std::filesystem::path path, std::filesystem::path tempFolder);
std::unique_ptr<PageExportWriter> makeZipExportWriter(std::filesystem::path path, std::filesystem::path tempFolder);

// "<folder>/0000.png" for index 0.
std::filesystem::path exportPicturePath(const std::filesystem::path& folder, int index);
