// The windowless skinned button: style parsing, the state it draws and a
// few pixels of its drawing.
#include "ui/classroom/skin_button.h"
#include "ui_test_support.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class SkinButtonTest : public ::testing::Test {
protected:
    // Painting text and making fonts need a Qt application object, so one is ensured before each
    // test body builds a button.
    void SetUp() override { ensureApplication(); }
};

// The button paints at its own rect, not at the image's origin, so the pixel tests give it (0, 0,
// 40, 40) to fill this picture. The opaque white ground makes an untouched pixel read as white and
// gives translucent colours something known to blend with.
QImage drawn(const SkinButton& button, QSize size = QSize(40, 40))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    button.draw(painter);
    return image;
}

}  // namespace

TEST_F(SkinButtonTest, NestedStatesParseOverTheNormalOne)
{
    SkinButton button;
    // The `%s` in the style text is filled from the next argument, so 'text' becomes "go". Each
    // nested object changes just the keys it names; the rest of that state's look comes from the
    // outer keys.
    ASSERT_TRUE(button.setStyle("{'background':'#102030', 'textcolor':'#ffffff', 'text':'%s', 'margin': 6, "
                                "'border': 2, 'font': 18, 'hover':{'textcolor':'#0000ff'}, "
                                "'down':{'border':'3 #ff0000 5', 'font':'20 Serif italic underline'}, "
                                "'disable':{'light':0.5}, 'checkable': true, 'auto': true}",
                                "go"));
    const ButtonStyle& normal = button.style(SkinButtonState::normal);
    const ButtonStyle& hover = button.style(SkinButtonState::hover);
    const ButtonStyle& down = button.style(SkinButtonState::down);
    const ButtonStyle& disable = button.style(SkinButtonState::disable);
    EXPECT_EQ(normal.background, QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(normal.text, "go");
    EXPECT_EQ(normal.margin, 6);
    EXPECT_EQ(normal.borderWidth, 2);
    ASSERT_TRUE(normal.font);
    EXPECT_EQ(normal.font->pixelSize(), 18);
    EXPECT_EQ(hover.textColor, QColor(0, 0, 255));
    EXPECT_EQ(hover.background, normal.background);  // copied from the normal look
    // The short form '3 #ff0000 5' is read as width, colour and corner radius, and it replaces the
    // outer width of 2 for this state alone.
    EXPECT_EQ(down.borderWidth, 3);
    EXPECT_EQ(down.borderColor, QColor(255, 0, 0));
    EXPECT_EQ(down.borderRadius, 5);
    ASSERT_TRUE(down.font);
    EXPECT_EQ(down.font->pixelSize(), 20);
    EXPECT_EQ(down.font->family(), "Serif");
    EXPECT_TRUE(down.font->italic());
    EXPECT_TRUE(down.font->underline());
    EXPECT_FALSE(down.font->bold());
    EXPECT_DOUBLE_EQ(disable.light, 0.5);
    EXPECT_TRUE(button.isCheckable());

    SkinButton broken;
    EXPECT_FALSE(broken.setStyle("{'background':"));
    // Text that cannot be parsed makes setStyle return false and leaves the default background,
    // white with alpha 0. `fromRgba` is needed here because the plain QColor constructor drops the
    // alpha and would give opaque white.
    EXPECT_EQ(broken.style(SkinButtonState::normal).background, QColor::fromRgba(0x00FFFFFF));
}

TEST_F(SkinButtonTest, DrawnStateFollowsEnabledPressedCheckedHover)
{
    SkinButton button;
    // The rect covers 10 to 29 both ways, so (15, 15) and (16, 16) are inside and (5, 5) is
    // outside.
    button.setRect(QRect(10, 10, 20, 20));
    button.setStyle("{'checkable': true, 'auto': true}");
    int clicks = 0;
    bool lastChecked = false;
    // The callback gets the state after the toggle: the first click on an unchecked button reports
    // true.
    button.setClicked([&](bool checkable, bool checked) {
        ++clicks;
        EXPECT_TRUE(checkable);
        lastChecked = checked;
    });
    EXPECT_EQ(button.currentState(), SkinButtonState::normal);
    EXPECT_TRUE(button.mouseMove(QPoint(15, 15)));
    EXPECT_FALSE(button.mouseMove(QPoint(16, 16)));  // nothing changed
    EXPECT_EQ(button.currentState(), SkinButtonState::hover);
    EXPECT_FALSE(button.mouseDown(QPoint(5, 5)));    // outside
    EXPECT_TRUE(button.mouseDown(QPoint(15, 15)));
    EXPECT_EQ(button.currentState(), SkinButtonState::down);
    EXPECT_TRUE(button.mouseUp(QPoint(15, 15)));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(lastChecked);
    EXPECT_EQ(button.currentState(), SkinButtonState::down);  // checked draws down over hover
    // Disabled wins over everything else: the button is still checked and hovered here, yet it
    // draws the disabled look.
    button.setEnabled(false);
    EXPECT_EQ(button.currentState(), SkinButtonState::disable);
    EXPECT_FALSE(button.mouseDown(QPoint(15, 15)));  // disabled buttons take no press
}

TEST_F(SkinButtonTest, LightRadiusAndForegroundShowInThePixels)
{
    const fs::path folder = makeTempFolder();
    const std::string icon = writeSolidPng(folder, "icon.png", 32, 32, QColor(200, 100, 40));

    SkinButton lit;
    lit.setRect(QRect(0, 0, 40, 40));
    lit.setStyle("{'icon':'%s', 'margin': 0, 'light': 0.5}", icon.c_str());
    // A light of 0.5 halves each channel of the icon: 200, 100, 40 become 100, 50, 20. The
    // tolerance of 1 leaves room for rounding.
    const QColor halved = drawn(lit).pixelColor(20, 20);
    EXPECT_NEAR(halved.red(), 100, 1);
    EXPECT_NEAR(halved.green(), 50, 1);
    EXPECT_NEAR(halved.blue(), 20, 1);

    SkinButton rounded;
    rounded.setRect(QRect(0, 0, 40, 40));
    rounded.setStyle("{'border': '4 #000000 12'}");
    const QImage corner = drawn(rounded);
    // With a radius of 12 the corner arc is centred on (12, 12). Pixel (1, 1) lies about 15 away
    // from it, so it stays white, while (20, 1) is in the straight part of the 4 pixel border.
    EXPECT_EQ(corner.pixelColor(1, 1), QColor(Qt::white));   // rounded off
    EXPECT_EQ(corner.pixelColor(20, 1), QColor(Qt::black));  // straight edge
    SkinButton square;
    square.setRect(QRect(0, 0, 40, 40));
    square.setStyle("{'border': '4 #000000 0'}");
    EXPECT_EQ(drawn(square).pixelColor(1, 1), QColor(Qt::black));

    SkinButton tinted;
    tinted.setRect(QRect(0, 0, 40, 40));
    tinted.setStyle("{'background':'#ffffff', 'foreground':'#800000ff'}");
    // The foreground is written as alpha, red, green, blue. Alpha 0x80 is about half, so blue over
    // white takes red from 255 down to about 127 and leaves blue at 255.
    const QColor tint = drawn(tinted).pixelColor(20, 20);
    EXPECT_LT(tint.red(), 140);
    EXPECT_GT(tint.blue(), 250);
    fs::remove_all(folder);
}
