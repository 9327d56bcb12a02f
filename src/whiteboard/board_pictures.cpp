/*
 * A fixed table gives each picture's number, file name and size, and the loader walks it once,
 * checks each file against its row and sorts the image by number into BoardPictures. The order of
 * the rows is therefore the order of the texture, stamp and background vectors.
 */
#include "whiteboard/board_pictures.h"

#include "platform/logger.h"

#include <QString>

const std::vector<BoardPictureFile>& boardPictureFiles()
{
    static const std::vector<BoardPictureFile> files = {
        {2019, "rotate_2019.png", 32, 32},    {2098, "delete_2098.png", 24, 24},
        {2056, "texture_2056.png", 200, 200}, {2057, "texture_2057.png", 200, 200},
        {2058, "texture_2058.png", 200, 200}, {2059, "texture_2059.png", 200, 200},
        {2060, "texture_2060.png", 200, 200}, {2061, "texture_2061.png", 200, 200},
        {2132, "stamp_2132.png", 72, 72},     {2127, "stamp_2127.png", 72, 72},
        {2128, "stamp_2128.png", 128, 128},   {2129, "stamp_2129.png", 128, 142},
        {2130, "stamp_2130.png", 72, 72},     {2131, "stamp_2131.png", 72, 72},
        {2133, "stamp_2133.png", 98, 71},     {2134, "stamp_2134.png", 72, 72},
        {2135, "stamp_2135.png", 76, 71},     {2136, "stamp_2136.png", 72, 72},
        {2110, "background_2110.png", 32, 32}, {2111, "background_2111.png", 40, 40},
        {2114, "cursor_hand_2114.png", 32, 32},
    };
    return files;
}

bool loadBoardPictures(const std::filesystem::path& folder, BoardPictures& pictures)
{
    // Starting from an empty struct keeps a second load from appending to the vectors of the
    // first.
    pictures = BoardPictures{};
    bool complete = true;
    for (const BoardPictureFile& f : boardPictureFiles()) {
        const std::filesystem::path path = folder / f.fileName;
        QImage image(QString::fromStdString(path.string()));
        if (image.isNull() || image.width() != f.width || image.height() != f.height) {
            logout("board picture %s missing or of the wrong size", path.c_str());
            complete = false;
        }
        // A picture that failed the check is still stored, null or of the wrong size, so the later
        // ones keep their index: without 2057 the second texture is null and 2058 is still the
        // third.
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Numbers that match no branch end up among the stamps, so a new kind of picture needs a
        // branch of its own.
        if (f.resourceId == 2019)
            pictures.rotateIcon = image;
        else if (f.resourceId == 2098)
            pictures.deleteIcon = image;
        else if (f.resourceId >= 2056 && f.resourceId <= 2061)
            pictures.textures.push_back(image);
        else if (f.resourceId == 2114)
            pictures.handCursor = image;
        else if (f.resourceId == 2110 || f.resourceId == 2111)
            pictures.backgrounds.push_back(image);
        else
            pictures.stamps.push_back(image);
    }
    return complete;
}
