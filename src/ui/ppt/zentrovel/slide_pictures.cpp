/*
 * Opens a PDF with poppler to count its pages or to write each as a PNG picture. Both functions
 * load the file anew and refuse a locked one; renderPages() stops at the first page that fails and
 * leaves the pictures already written in place.
 */
#include "ui/ppt/zentrovel/slide_pictures.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace zentrovel {

int countPages(const std::string& pdf) {
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(pdf));
    return document && !document->is_locked() ? document->pages() : -1;
}

int renderPages(const std::string& pdf, const std::string& dir, const std::string& md5, int width) {
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(pdf));
    if (!document || document->is_locked()) return 0;
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    const int pages = document->pages();
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        if (!page) return 0;
        const double pointsWide = page->page_rect().width();
        if (pointsWide <= 0) return 0;
        // A PDF point is 1/72 inch: a page 720 points wide at width 1280 gives 1280 * 72 / 720 =
        // 128 dpi. Using it both ways keeps the page's proportions.
        const double dpi = width * 72.0 / pointsWide;
        const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
        char name[64];
        std::snprintf(name, sizeof name, "_%03d.png", i);
        const std::string final = dir + "/" + md5 + name;
        const std::string temporary = final + ".part";
        if (!image.is_valid() || !image.save(temporary, "png")) return 0;
        std::error_code ec;
        // Renamed only after the save succeeded, so the final name does not appear while the PNG
        // is still being written.
        std::filesystem::rename(temporary, final, ec);
        if (ec) return 0;
    }
    return pages;
}

}  // namespace zentrovel
