// PDF pages through poppler's Qt binding, which renders into a QImage.
#include "whiteboard/converters/converter_contract.h"
#include "whiteboard/converters/page_picture_writer.h"
#include "whiteboard/converters/page_renderers.h"

#include <poppler-qt6.h>

#include <algorithm>
#include <cstdio>

namespace {

// poppler's own error reports go to standard error, which the converter
// shares with the board.
void reportPopplerError(const QString& message, const QVariant&)
{
    std::fprintf(stderr, "Pagrelt: poppler: %s\n", message.toLocal8Bit().constData());
}

}  // namespace

// The smaller ratio wins, so both sides fit: a 595 x 842 page in a 1920 x 968 box gives min(3.23,
// 1.15) = 1.15, about 684 x 968 pixels. 0 means that nothing can be fitted, and the check also
// keeps the divisions from a zero divisor.
double fitScale(double width, double height, QSize box)
{
    if (width <= 0 || height <= 0 || box.isEmpty())
        return 0;
    return std::min(box.width() / width, box.height() / height);
}

int renderPdfPages(const std::filesystem::path& input, QSize box, PagePictureWriter& output)
{
    // Installed before loading, so that messages about a broken file take this route too.
    Poppler::setDebugErrorFunction(reportPopplerError, QVariant());
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(QString::fromStdString(input.string()));
    if (!document) {
        std::fprintf(stderr, "Pagrelt: %s is not a readable PDF\n", input.c_str());
        return kConverterDamaged;
    }
    if (document->isLocked()) {
        std::fprintf(stderr, "Pagrelt: %s is locked by a password\n", input.c_str());
        return kConverterLocked;
    }
    document->setRenderHint(Poppler::Document::Antialiasing, true);
    document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    const int pages = document->numPages();
    if (pages < 1) {
        std::fprintf(stderr, "Pagrelt: %s has no pages\n", input.c_str());
        return kConverterDamaged;
    }
    for (int i = 0; i < pages; ++i) {
        // Tested only when a further page exists: a document of exactly kMaxImportPages pages ends
        // with kConverterOk, one page more with kConverterPageCap.
        if (i == kMaxImportPages) {
            std::fprintf(stderr, "Pagrelt: %s has %d pages; the first %d are written\n", input.c_str(), pages,
                         kMaxImportPages);
            return kConverterPageCap;
        }
        std::unique_ptr<Poppler::Page> page = document->page(i);
        if (!page)
            return kConverterDamaged;
        // Points are 1/72 inch: the fitting scale times 72 is the resolution.
        const QSizeF size = page->pageSizeF();
        const double dpi = 72.0 * fitScale(size.width(), size.height(), box);
        // A page without a usable size gives a scale of 0 and is not rendered; its null picture
        // then takes the same path as a failed rendering.
        QImage picture = dpi > 0 ? page->renderToImage(dpi, dpi) : QImage();
        if (picture.isNull()) {
            std::fprintf(stderr, "Pagrelt: page %d of %s could not be rendered\n", i + 1, input.c_str());
            return kConverterDamaged;
        }
        if (picture.format() != QImage::Format_RGB32)
            picture = picture.convertToFormat(QImage::Format_RGB32);
        // The write that failed may belong to an earlier page, since add() only queues.
        if (!output.add(std::move(picture)))
            return kConverterOutputError;
    }
    // Pictures may still be waiting to be written here, so the caller must also check
    // output.finish() before it counts this as success.
    return kConverterOk;
}
