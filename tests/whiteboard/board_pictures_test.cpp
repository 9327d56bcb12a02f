/*
 * Checks the board's pictures in the source tree twice: each file alone against the size its list
 * entry declares, then the set as loadBoardPictures sorts it into textures, stamps, icons,
 * backgrounds and cursor.
 */
#include "whiteboard/board_pictures.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

// The board's own pictures have the sizes the frame, pens and panes rely on.
TEST(BoardPictures, EveryPictureHasItsSize)
{
    const std::filesystem::path source = std::filesystem::path(QV_SOURCE_DIR) / "resources/images/whiteboard";
    ASSERT_EQ(boardPictureFiles().size(), 21u);
    for (const BoardPictureFile& f : boardPictureFiles()) {
        // A file that is missing or can't be read gives a null image of size 0 x 0, so it fails
        // the size check too.
        const QImage img(QString::fromStdString((source / f.fileName).string()));
        EXPECT_EQ(img.size(), QSize(f.width, f.height)) << f.fileName;
    }
    BoardPictures pictures;
    EXPECT_TRUE(loadBoardPictures(source, pictures));
    EXPECT_EQ(pictures.textures.size(), 6u);
    // Stops the test here on a wrong count, because the next line indexes the vector.
    ASSERT_EQ(pictures.stamps.size(), 10u);
    EXPECT_EQ(pictures.stamps[3].size(), QSize(128, 142));  // 2129, fourth in the pen pane
    EXPECT_EQ(pictures.deleteIcon.size(), QSize(24, 24));
    EXPECT_EQ(pictures.rotateIcon.size(), QSize(32, 32));
    ASSERT_EQ(pictures.backgrounds.size(), 2u);
    EXPECT_EQ(pictures.backgrounds[0].size(), QSize(32, 32));  // 2110, the first background
    EXPECT_EQ(pictures.backgrounds[1].size(), QSize(40, 40));
    EXPECT_EQ(pictures.handCursor.size(), QSize(32, 32));
    EXPECT_GT(qAlpha(pictures.handCursor.pixel(12, 2)), 0) << "the fingertip, the cursor's hotspot";
    EXPECT_FALSE(loadBoardPictures("/nonexistent", pictures));
}

}  // namespace
