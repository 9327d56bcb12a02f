// The QR and picture statics, and the artwork the start window compiles in.
#include "platform/quendra_ui.h"
#include "ui/image_static.h"
#include "ui/qr_static.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class StaticsTest : public ::testing::Test {
protected:
    // Widgets cannot be made without an application object. Making it once for the suite is
    // enough, as the tests share no other state.
    static void SetUpTestSuite() { ensureApplication(); }
};

TEST(QrModuleLayout, WholePixelModulesCentredOnTheSmallerSide)
{
    struct Case { int width, height, modules; QrModuleLayout expected; };
    // For 234 by 234 and 25 modules, a module is 234 / 25 = 9 pixels, the code 225, and the 9 left
    // over give an offset of 9 / 2 = 4. At 300 by 234 the smaller side still sets the size, and x0
    // is (300 - 225) / 2 = 37. A module size of 0 puts the offsets at the middle, 20 / 2 = 10, and
    // 0 modules must give zeros without a division.
    const Case cases[] = {
        {234, 234, 25, {9, 4, 4}},   // right and bottom margins 5
        {234, 234, 33, {7, 1, 1}},
        {300, 234, 25, {9, 37, 4}},
        {234, 100, 25, {4, 67, 0}},
        {20, 20, 25, {0, 10, 10}},   // too small: nothing fits
        {234, 234, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const QrModuleLayout got = qrModuleLayout(c.width, c.height, c.modules);
        EXPECT_EQ(got.moduleSize, c.expected.moduleSize) << c.width << "x" << c.height << "/" << c.modules;
        EXPECT_EQ(got.x0, c.expected.x0) << c.width << "x" << c.height << "/" << c.modules;
        EXPECT_EQ(got.y0, c.expected.y0) << c.width << "x" << c.height << "/" << c.modules;
    }
}

TEST_F(StaticsTest, ModulesArePaintedAsTheCodeSays)
{
    const std::string text = "{\"action\":\"connect\",\"data\":\"tcp://198.18.0.1:37373\"}\n";
    CQRStatic control;
    control.resize(234, 234);
    control.setText(text);
    ASSERT_TRUE(control.hasCode());
    // The expected modules come from the same encoder the test calls directly, so what is checked
    // here is what the control keeps and paints, not the encoding itself.
    QrCode expected;
    ASSERT_TRUE(encodeQrText(text, expected));
    EXPECT_EQ(control.code().width, expected.width);
    EXPECT_EQ(control.code().modules, expected.modules);

    const QImage image = control.grab().toImage();
    const int n = expected.width;
    const QrModuleLayout layout = qrModuleLayout(234, 234, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            // Modules are stored row by row, one entry each, and bit 0 alone tells dark from
            // light. The other bits have to be masked off before the value is used as a colour.
            const bool dark = expected.modules[size_t(r) * n + c] & 1;
            // Both corners of each module, so that sizes and offsets are exact.
            for (QPoint p : {QPoint(layout.x0 + c * layout.moduleSize, layout.y0 + r * layout.moduleSize),
                             QPoint(layout.x0 + (c + 1) * layout.moduleSize - 1,
                                    layout.y0 + (r + 1) * layout.moduleSize - 1)})
                ASSERT_EQ(colourName(image.pixel(p)), dark ? "#000000" : "#ffffff") << r << "," << c;
        }
    // The centring margin is white on all four sides.
    for (QPoint p : {QPoint(0, 0), QPoint(233, 233), QPoint(layout.x0 - 1, 117), QPoint(117, 233)})
        EXPECT_EQ(colourName(image.pixel(p)), "#ffffff");
}

TEST_F(StaticsTest, FirstCodeStaysUntilClearedAndNoCodeIsBlack)
{
    CQRStatic control;
    control.resize(100, 80);
    // An empty text yields no code, and without a code or placeholder the whole control is painted
    // black.
    control.setText("");
    EXPECT_FALSE(control.hasCode());
    QImage image = control.grab().toImage();
    for (QPoint p : {QPoint(0, 0), QPoint(50, 40), QPoint(99, 79)})
        EXPECT_EQ(colourName(image.pixel(p)), "#000000");

    control.setText("first");
    // This is a copy, so it still holds the first code when the control's own code is replaced
    // further down.
    const QrCode first = control.code();
    control.setText("a second, longer text that needs another code");
    // While a code is held, setText ignores a new text. A caller that wants another code has to
    // call clear() first, as the next lines do.
    EXPECT_EQ(control.code().modules, first.modules);
    control.clear();
    EXPECT_FALSE(control.hasCode());
    control.setText("a second, longer text that needs another code");
    EXPECT_NE(control.code().modules, first.modules);

    // The placeholder is drawn stretched while there is no code.
    control.showPlaceholder();
    // Showing the placeholder also drops the code held until now.
    EXPECT_FALSE(control.hasCode());
    image = control.grab().toImage();
    EXPECT_NE(colourName(image.pixel(50, 40)), "#000000");
}

TEST_F(StaticsTest, PictureIsFittedAndCentredOnWhite)
{
    const std::filesystem::path folder = makeTempFolder();
    const std::string wide = writeSolidPng(folder, "wide.png", 200, 100, Qt::red);
    CImageStatic control;
    control.resize(100, 100);
    // A failed load returns false and leaves the control without a picture, which paints plain
    // white.
    EXPECT_FALSE(control.loadFile((folder / "missing.png").string()));
    EXPECT_FALSE(control.hasPicture());
    QImage image = control.grab().toImage();
    for (QPoint p : {QPoint(0, 0), QPoint(50, 50), QPoint(99, 99)})
        EXPECT_EQ(colourName(image.pixel(p)), "#ffffff");

    // The 200 by 100 picture is scaled by 0.5 to fit the width, giving 100 by 50, and starts at y
    // = (100 - 50) / 2 = 25. Rows 25 to 74 are therefore red, and rows 24 and 75 are the first
    // white ones.
    ASSERT_TRUE(control.loadFile(wide));
    image = control.grab().toImage();
    // Drawn into (0, 25, 100, 50).
    for (QPoint p : {QPoint(0, 25), QPoint(50, 50), QPoint(99, 74)})
        EXPECT_EQ(colourName(image.pixel(p)), "#ff0000") << p.x() << "," << p.y();
    for (QPoint p : {QPoint(50, 24), QPoint(50, 75)})
        EXPECT_EQ(colourName(image.pixel(p)), "#ffffff") << p.x() << "," << p.y();
    std::filesystem::remove_all(folder);
}

TEST_F(StaticsTest, ArtworkHasItsSizesInTheTreeAndCompiledIn)
{
    struct Picture { const char* file; int id; bool bitmap; QSize size; };
    const Picture pictures[] = {
        {"png/173.png", 173, false, {32, 32}},  // close
        {"png/174.png", 174, false, {16, 16}},  // device icon
        {"png/175.png", 175, false, {32, 32}},  // help
        {"png/176.png", 176, false, {48, 48}},  // logo
        {"png/177.png", 177, false, {32, 32}},  // settings
        {"png/191.png", 191, false, {32, 32}},  // Miracast
        {"bitmap/164.png", 164, true, {64, 64}},  // QR placeholder
    };
    for (const Picture& p : pictures) {
        // QV_SOURCE_DIR must be a string literal, since it is joined to the path at compile time.
        // A file that cannot be read gives a null image of size 0 by 0, so the size check catches
        // that too.
        const QImage inTree(QString(QV_SOURCE_DIR "/resources/images/ui/") + p.file);
        EXPECT_EQ(inTree.size(), p.size) << p.file;
        const QImage compiled = p.bitmap ? quendra::loadBitmapFromRes(p.id) : quendra::loadImageFromRes(p.id);
        EXPECT_EQ(compiled.size(), p.size) << p.file;
        // Pictures loaded by loadImageFromRes must keep their alpha channel; the bitmap entry is
        // exempt.
        EXPECT_TRUE(compiled.hasAlphaChannel() || p.bitmap) << p.file;
    }
}

}  // namespace
