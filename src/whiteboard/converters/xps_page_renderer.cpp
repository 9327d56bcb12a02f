// XPS pages through libgxps, drawn by cairo into an image surface.
#include "whiteboard/converters/converter_contract.h"
#include "whiteboard/converters/page_picture_writer.h"
#include "whiteboard/converters/page_renderers.h"

#include <cairo.h>
#include <libgxps/gxps.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

template <typename T>
struct GObjectDeleter {
    // unique_ptr calls this only for a non-null pointer, so a failed open or page load never
    // reaches g_object_unref.
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Takes ownership of `error`, which may be null. g_clear_error resets only this function's copy,
// so the caller's pointer is stale afterwards and the caller must return without using it again.
void report(const char* what, const std::filesystem::path& input, GError* error)
{
    std::fprintf(stderr, "Pagrelt: %s %s: %s\n", what, input.c_str(), error ? error->message : "unknown error");
    g_clear_error(&error);
}

// One page as an opaque RGB32 picture; null on failure. XPS sizes are in
// 1/96 inch.
QImage renderPage(GXPSPage* page, QSize box, const std::filesystem::path& input)
{
    double width = 0, height = 0;
    gxps_page_get_size(page, &width, &height);
    const double scale = fitScale(width, height, box);
    // Rounds to whole pixels: 816 x 1056 at scale 0.5 gives 408 x 528. A very narrow page can
    // round to 0 on one side, and the check below turns that into a null picture.
    const int w = int(std::lround(width * scale)), h = int(std::lround(height * scale));
    if (w < 1 || h < 1)
        return {};
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return {};
    std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
    // A new image surface is fully transparent. Without this white ground, the areas the page
    // leaves unpainted would turn black in the RGB32 result.
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_scale(cr.get(), scale, scale);
    GError* error = nullptr;
    if (!gxps_page_render(page, cr.get(), &error)) {
        report("cannot render a page of", input, error);
        return {};
    }
    // The context goes first and the surface is flushed, so all drawing has reached the pixels
    // before they are read directly.
    cr.reset();
    cairo_surface_flush(surface.get());
    // Cairo's ARGB32 is premultiplied native-endian 0xAARRGGBB, as Qt's.
    const QImage view(cairo_image_surface_get_data(surface.get()), w, h, cairo_image_surface_get_stride(surface.get()),
                      QImage::Format_ARGB32_Premultiplied);
    // `view` only borrows the surface's memory. The change of format makes a deep copy, which
    // stays valid once the surface is destroyed on return.
    return view.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

// Walks every document of the file in order and hands each page to `output` as soon as it is
// drawn. An early return leaves the pages already added with `output`.
int renderXpsPages(const std::filesystem::path& input, QSize box, PagePictureWriter& output)
{
    // Shared by all the calls below, it must be null at each; that holds because every failure
    // returns.
    GError* error = nullptr;
    GObjectPtr<GFile> file(g_file_new_for_path(input.c_str()));
    GObjectPtr<GXPSFile> xps(gxps_file_new(file.get(), &error));
    if (!xps) {
        report("cannot read", input, error);
        return kConverterDamaged;
    }
    // Counts across all documents, so the page cap applies to the whole file.
    int written = 0;
    const guint documents = gxps_file_get_n_documents(xps.get());
    for (guint d = 0; d < documents; ++d) {
        GObjectPtr<GXPSDocument> document(gxps_file_get_document(xps.get(), d, &error));
        if (!document) {
            report("cannot read a document of", input, error);
            return kConverterDamaged;
        }
        const guint pages = gxps_document_get_n_pages(document.get());
        for (guint p = 0; p < pages; ++p) {
            // Tested before the next page is loaded: a file of exactly kMaxImportPages pages still
            // ends with kConverterOk.
            if (written == kMaxImportPages) {
                std::fprintf(stderr, "Pagrelt: %s has more than %d pages; the first are written\n", input.c_str(),
                             kMaxImportPages);
                return kConverterPageCap;
            }
            GObjectPtr<GXPSPage> page(gxps_document_get_page(document.get(), p, &error));
            if (!page) {
                report("cannot read a page of", input, error);
                return kConverterDamaged;
            }
            QImage picture = renderPage(page.get(), box, input);
            if (picture.isNull())
                return kConverterDamaged;
            if (!output.add(std::move(picture)))
                return kConverterOutputError;
            ++written;
        }
    }
    if (written == 0) {
        std::fprintf(stderr, "Pagrelt: %s has no pages\n", input.c_str());
        return kConverterDamaged;
    }
    return kConverterOk;
}
