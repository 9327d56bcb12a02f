#pragma once
// The board's own pictures: the two item-frame icons, the texture pen's six
// pictures, the stamp pen's ten and the two background tiles, as PNG files in the program folder's
// images/whiteboard/, loaded once when the library starts. UI thread.
#include <QImage>

#include <filesystem>
#include <vector>

struct BoardPictureFile {
    int resourceId;
    const char* fileName;
    int width;
    int height;
};

// In load order: rotate icon, delete icon, textures, stamps, background tiles, the hand
// cursor.
const std::vector<BoardPictureFile>& boardPictureFiles();

struct BoardPictures {
    QImage rotateIcon;              // 32 x 32
    QImage deleteIcon;              // 24 x 24
    std::vector<QImage> textures;   // 6, 200 x 200
    std::vector<QImage> stamps;     // 10, in the pen pane's order
    std::vector<QImage> backgrounds;  // tiles 2110 (32 x 32) and 2111 (40 x 40)
    QImage handCursor;                // 2114, 32 x 32, fingertip at (12, 1)
};

// Loads every picture from `folder`; false when one is missing, unreadable
// or not of its size (the others are loaded all the same).
bool loadBoardPictures(const std::filesystem::path& folder, BoardPictures& pictures);
