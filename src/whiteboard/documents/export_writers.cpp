/*
 * Writes page pictures to a PDF or a ZIP, with a shared base class that handles the partial file
 * and the temporary folder. The calls go begin(), addPage() for each page, then finish(). Each
 * picture is first saved as a PNG and then added to the output; an output failure sets a flag that
 * refuses later pages and makes finish() discard the result. The output is closed before the
 * partial file is renamed or removed.
 */
#include "whiteboard/documents/export_writers.h"

#include "whiteboard/documents/farnzel.h"
#include "platform/caught_exception.h"
#include "platform/logger.h"

#include <podofo/podofo.h>

#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

// Index 12 gives "0012.png". The padding keeps the names in page order when sorted as text up to
// 9999; larger numbers just get longer.
fs::path exportPicturePath(const fs::path& folder, int index)
{
    char name[32];
    std::snprintf(name, sizeof name, "%04d.png", index);
    return folder / name;
}

namespace {

// What both writers share: the ".part" name, the temporary folder and the
// clean-up on every path out.
class ExportFile : public PageExportWriter {
public:
    ExportFile(fs::path path, fs::path folder) : path_(std::move(path)), folder_(std::move(folder))
    {
        // "board.pdf" is written as "board.pdf.part" in the same folder, so the final rename stays
        // within one file system.
        partial_ = path_;
        partial_ += ".part";
    }
    // Runs after the derived class has closed its output. The finished export is not touched,
    // since it no longer has the partial name.
    ~ExportFile() override { cleanUp(false); }

protected:
    // Only the creation decides the result. One level is created, so the parent folder must exist.
    bool makeFolder()
    {
        std::error_code error;
        fs::remove_all(folder_, error);
        error.clear();
        fs::create_directory(folder_, error);
        return !error;
    }
    // The page's PNG in the temporary folder; empty when it cannot be saved.
    fs::path savePicture(const QImage& picture, int index) const
    {
        const fs::path file = exportPicturePath(folder_, index);
        // RGB32 keeps the PNG without an alpha channel (no soft mask in a PDF).
        const QImage rgb = picture.format() == QImage::Format_RGB32 ? picture
                                                                    : picture.convertToFormat(QImage::Format_RGB32);
        // A null picture stays null through the conversion and is caught here as well.
        if (rgb.isNull() || !rgb.save(QString::fromStdString(file.string()), "PNG")) {
            logout("whiteboard: page %d of the export cannot be saved", index);
            return {};
        }
        return file;
    }
    // Renames the finished partial file into place, or removes it.
    bool cleanUp(bool complete)
    {
        std::error_code error;
        bool placed = false;
        if (complete) {
            // On POSIX systems the rename replaces an existing file at the target in one step, so
            // an earlier export stays intact until the new one is complete.
            fs::rename(partial_, path_, error);
            placed = !error;
            if (error)
                logout("whiteboard: the export cannot be moved into place: %s", error.message().c_str());
        }
        // After a successful rename there is nothing left under this name; after a failed one this
        // removes the partial file.
        fs::remove(partial_, error);
        fs::remove_all(folder_, error);
        return placed;
    }

    const fs::path path_;
    const fs::path folder_;
    fs::path partial_;
    // Counts pages that reached the output, not pages offered; finish() needs at least one.
    int pages_ = 0;
    // Once set it stays set: the output may hold half a page, so the whole export is given up.
    bool failed_ = false;
};

class PdfExportWriter final : public ExportFile {
public:
    using ExportFile::ExportFile;
    ~PdfExportWriter() override { document_.reset(); }

    bool begin() override
    {
        if (!makeFolder())
            return false;
        // The library reports errors by exceptions. Both handlers drop the document before
        // cleanUp(), so the file is closed when it is removed.
        try {
            document_ = std::make_unique<PoDoFo::PdfStreamedDocument>(partial_.c_str(), PoDoFo::ePdfVersion_1_3,
                                                                      nullptr, PoDoFo::ePdfWriteMode_Compact);
            return true;
        } catch (const PoDoFo::PdfError& e) {
            logout("whiteboard: the PDF cannot be created: %s", PoDoFo::PdfError::ErrorMessage(e.GetError()));
            document_.reset();
            cleanUp(false);
            return false;
        } catch (...) {
            logCaughtException("whiteboard: creating the PDF");
            document_.reset();
            cleanUp(false);
            return false;
        }
    }

    bool addPage(const QImage& picture, int index) override
    {
        if (failed_ || !document_)
            return false;
        const fs::path file = savePicture(picture, index);
        // True lets the export go on without this page. It is not counted, so an export whose
        // pictures all fail here still ends as a failure in finish().
        if (file.empty())
            return true;
        try {
            // A picture of 800 by 600 pixels gets a page of 800 by 600 points, which the image
            // fills at scale 1.0.
            PoDoFo::PdfPage* page =
                document_->CreatePage(PoDoFo::PdfRect(0, 0, double(picture.width()), double(picture.height())));
            PoDoFo::PdfPainter painter;
            painter.SetPage(page);
            PoDoFo::PdfImage image(document_.get());
            image.LoadFromPng(file.c_str());
            painter.DrawImage(0, 0, &image, 1.0, 1.0);
            painter.FinishPage();
            ++pages_;
            return true;
        } catch (const PoDoFo::PdfError& e) {
            logout("whiteboard: PDF page %d failed: %s", index, PoDoFo::PdfError::ErrorMessage(e.GetError()));
            failed_ = true;
            return false;
        } catch (...) {
            logout("whiteboard: PDF page %d failed", index);
            logCaughtException("whiteboard: adding a PDF page");
            failed_ = true;
            return false;
        }
    }

    bool finish() override
    {
        // Without any page the document is not closed as a PDF but only dropped, and cleanUp()
        // removes the partial file.
        bool complete = !failed_ && document_ && pages_ > 0;
        if (complete) {
            try {
                document_->Close();
            } catch (const PoDoFo::PdfError& e) {
                logout("whiteboard: the PDF cannot be written: %s", PoDoFo::PdfError::ErrorMessage(e.GetError()));
                complete = false;
            } catch (...) {
                logCaughtException("whiteboard: writing the PDF");
                complete = false;
            }
        }
        abandonDocument();
        return cleanUp(complete);
    }

private:
    // The library's device is closed with the document object, before the
    // partial file is renamed or removed.
    void abandonDocument()
    {
        try {
            document_.reset();
        } catch (...) {
            logCaughtException("whiteboard: closing the PDF document");
            document_.release();
        }
    }

    std::unique_ptr<PoDoFo::PdfStreamedDocument> document_;
};

class ZipExportWriter final : public ExportFile {
public:
    using ExportFile::ExportFile;
    ~ZipExportWriter() override
    {
        // Without a finish() call, closing still writes the added pages to the partial file. The
        // base destructor then removes that file and the PNGs, which had to exist until the
        // archive was closed.
        if (zip_)
            closeZip(zip_);
    }

    bool begin() override
    {
        // The archive is opened before the folder is made, so a failure here has no folder to
        // remove.
        zip_ = createZip(partial_);
        if (!zip_)
            return false;
        if (!makeFolder()) {
            closeZip(zip_);
            // closeZip() has freed the handle; clearing it keeps finish() and the destructor from
            // closing it again.
            zip_ = nullptr;
            cleanUp(false);
            return false;
        }
        return true;
    }

    bool addPage(const QImage& picture, int index) override
    {
        if (failed_ || !zip_)
            return false;
        const fs::path file = savePicture(picture, index);
        if (file.empty())
            return true;
        // This only registers the file, so the PNGs of all pages pile up in the folder until
        // finish(), and a write error such as a full disk may show only there.
        if (!addFile(zip_, file)) {
            failed_ = true;
            return false;
        }
        ++pages_;
        return true;
    }

    bool finish() override
    {
        // The archive reads the PNGs now, before the folder goes.
        const bool written = zip_ && closeZip(zip_);
        zip_ = nullptr;
        // The archive is closed even after a failed page, because closing is what frees the
        // handle; the flag then rejects the result.
        return cleanUp(written && !failed_ && pages_ > 0);
    }

private:
    ZipHandle zip_ = nullptr;
};

}  // namespace

std::unique_ptr<PageExportWriter> makePdfExportWriter(fs::path path, fs::path tempFolder)
{
    return std::make_unique<PdfExportWriter>(std::move(path), tempFolder / "bmp2png2pdf");
}

std::unique_ptr<PageExportWriter> makeZipExportWriter(fs::path path, fs::path tempFolder)
{
    return std::make_unique<ZipExportWriter>(std::move(path), tempFolder / "bmp2png");
}
