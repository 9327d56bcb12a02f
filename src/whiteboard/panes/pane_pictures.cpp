#include "whiteboard/panes/pane_pictures.h"

#include "platform/logger.h"

#include <QString>

const std::vector<PanePictureFile>& panePictureFiles()
{
    // The toolbar's buttons (normal and pressed pictures), all 46 x 46, the
    // slider knob, the pen pane's background, disc tile, shelf and six
    // pen-kind pictures, and the capture toolbar's three.
    static const std::vector<PanePictureFile> files = [] {
        std::vector<PanePictureFile> f;
        for (int id : {2093, 2104, 2105, 2137, 2138, 2001, 2100, 2075, 2106, 2074, 2107, 2112, 2113, 2072, 2101,
                       2018, 2109, 2017, 2103, 2006, 2010, 2094, 2007})
            f.push_back({id, "toolbar_" + std::to_string(id) + ".png", 46, 46});
        f.push_back({2023, "knob_2023.png", 36, 36});
        f.push_back({2077, "pen_pane_2077.png", 553, 287});
        f.push_back({2022, "disc_tile_2022.png", 20, 20});
        f.push_back({2097, "pen_shelf_2097.png", 309, 44});
        for (int id : {2078, 2079, 2080, 2081, 2082, 2083})
            f.push_back({id, "pen_kind_" + std::to_string(id) + ".png", 46, 144});
        // The menu pane's background and its four captioned buttons, the
        // background pane's background, and the font pane's alignment, bold
        // and italic buttons.
        f.push_back({2120, "menu_pane_2120.png", 340, 273});
        for (int id : {2119, 2121, 2123, 2124})
            f.push_back({id, "menu_" + std::to_string(id) + ".png", 46, 46});
        f.push_back({2122, "background_pane_2122.png", 503, 287});
        for (int id : {2069, 2067, 2070, 2090, 2091})
            f.push_back({id, "font_" + std::to_string(id) + ".png", 32, 32});
        // The capture toolbar's whole-screen, region and cancel buttons,
        // each the size of its button less the button's inset.
        f.push_back({2118, "capture_2118.png", 26, 26});
        f.push_back({2117, "capture_2117.png", 32, 32});
        f.push_back({2116, "capture_2116.png", 26, 26});
        // The shape pane's background and its fourteen shape pictures.
        f.push_back({2096, "shape_pane_2096.png", 524, 256});
        for (int id : {2086, 2084, 2085, 2087, 2088, 2046, 2045, 2043, 2044, 2047, 2048, 2065, 2063, 2064})
            f.push_back({id, "shape_" + std::to_string(id) + ".png", 52, 52});
        return f;
    }();
    return files;
}

bool loadPanePictures(const std::filesystem::path& folder, PanePictures& pictures)
{
    pictures.clear();
    bool complete = true;
    for (const PanePictureFile& f : panePictureFiles()) {
        const std::filesystem::path path = folder / f.fileName;
        QImage image(QString::fromStdString(path.string()));
        if (image.isNull() || image.width() != f.width || image.height() != f.height) {
            logout("pane picture %s missing or of the wrong size", path.c_str());
            complete = false;
            continue;
        }
        pictures[f.resourceId] = image.convertToFormat(QImage::Format_ARGB32);
    }
    return complete;
}
