// The owner-drawn button: style strings, state copies and the drawing of
// backgrounds, icons and borders (glyph pixels are never compared).
#include "ui/my_button.h"
#include "ui/my_button_style.h"
#include "ui_test_support.h"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Each test gets its own temporary folder for the pictures it writes, removed again afterwards.
// The application has to exist before the first test, because Qt cannot construct a widget without
// one.
class MyButtonTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void SetUp() override { folder_ = makeTempFolder(); }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Renders the widget off screen, so no test has to show a window. The probes read image pixels
    // as widget coordinates, which holds at a device pixel ratio of 1.
    static QImage painted(MyButton& button) { return button.grab().toImage(); }

    std::filesystem::path folder_;
};

TEST_F(MyButtonTest, StyleStringsFillTheMembersTheyName)
{
    const std::string redFile = writeSolidPng(folder_, "red.png", 8, 4, Qt::red);
    // One row of the table: `parses` is the expected return value, and `check` runs on the style
    // even when parsing is expected to fail.
    struct Case {
        std::string style;
        bool parses;
        std::function<void(const MyButtonStyle&)> check;
    };
    const Case cases[] = {
        {"{'background': '#4c81d1', 'border': '#000000 0 0', 'icon': '177'}", true,
         [](const MyButtonStyle& s) {
             EXPECT_EQ(s.background, QColor("#4c81d1"));
             // ASSERT returns from the lambda only; it keeps the next line from dereferencing a
             // null picture.
             ASSERT_TRUE(s.icon);
             EXPECT_EQ(s.icon->size(), QSize(32, 32));  // PNG resource 177
             EXPECT_EQ(s.borderWidth, 0);
             EXPECT_EQ(s.borderColor, QColor(Qt::black));
             EXPECT_EQ(s.text, QString("window"));
         }},
        {"{}", true,
         [](const MyButtonStyle& s) {
             EXPECT_EQ(s.background, kButtonFaceColour);
             EXPECT_EQ(s.fontFamily, QString("Arial"));
             EXPECT_EQ(s.fontSizePoints, 10);
             // -1 is the width when no border is given, distinct from an explicit 0: the first is
             // drawn as the raised and sunken edge, the second not at all.
             EXPECT_EQ(s.borderWidth, -1);
             EXPECT_EQ(s.text, QString("window"));
         }},
        {"{'text': 'it's'}", false, [](const MyButtonStyle& s) { EXPECT_EQ(s.text, QString("before")); }},
        {"not json", false, [](const MyButtonStyle& s) { EXPECT_EQ(s.text, QString("before")); }},
        {"{'font': '微软雅黑 14', 'text': '设置', 'textColor': '#ff3131'}", true,
         [](const MyButtonStyle& s) {
             EXPECT_EQ(s.fontFamily, QString("微软雅黑"));
             EXPECT_EQ(s.fontSizePoints, 14);
             EXPECT_EQ(s.text, QString("设置"));
             EXPECT_EQ(s.textColor, QColor("#ff3131"));
         }},
        {"{'background': '" + redFile + "'}", true,
         [](const MyButtonStyle& s) {
             ASSERT_TRUE(s.backgroundPicture);
             EXPECT_EQ(s.backgroundPicture->size(), QSize(8, 4));
             // A path in `background` fills the picture and leaves the colour at its default.
             EXPECT_EQ(s.background, kButtonFaceColour);
         }},
        {"{'background': '/no/such.png', 'icon': '99999'}", true,
         [](const MyButtonStyle& s) {
             // A picture that cannot be found is no parse error: the call still returns true and
             // the pointers stay null.
             EXPECT_FALSE(s.backgroundPicture);
             EXPECT_FALSE(s.icon);
         }},
        {"{'border': '#ff0000 3 9 extra'}", true,
         [](const MyButtonStyle& s) {
             EXPECT_EQ(s.borderColor, QColor(Qt::red));
             EXPECT_EQ(s.borderWidth, 3);
         }},
    };
    for (const Case& c : cases) {
        MyButtonStyle style;
        // A marker for what the parser touched: a string without a text replaces it with the
        // fallback "window", while one that fails to parse must leave "before" standing.
        style.text = "before";
        EXPECT_EQ(parseStyleString(c.style, style, "window"), c.parses) << c.style;
        c.check(style);
    }
}

TEST_F(MyButtonTest, SetStyleGreysTheDisabledIconAndCopyStyleKeepsColour)
{
    const std::string redFile = writeSolidPng(folder_, "red.png", 4, 4, Qt::red);
    MyButton source;
    // The qualified call sets only the base class's window text. setStyle then has to pick it up
    // as the fallback for a style that names no text, which the loop below checks.
    source.QAbstractButton::setText("window");
    source.setButtonLayout(MyButtonLayout::iconOnly);
    source.setMargin(1);
    source.setStyle("{'background': '%s', 'icon': '%s'}", "#4c81d1", redFile.c_str());
    for (MyButtonState state : {MyButtonState::normal, MyButtonState::hover, MyButtonState::pressed}) {
        ASSERT_TRUE(source.style(state).icon);
        EXPECT_EQ(QColor(source.style(state).icon->pixel(1, 1)), QColor(Qt::red));
        EXPECT_EQ(source.style(state).text, QString("window"));
    }
    const SharedPicture& grey = source.style(MyButtonState::disabled).icon;
    ASSERT_TRUE(grey);
    // Pure red turns into 0.3 x 255 = 76.5, stored as a whole number, hence the tolerance of 1.
    EXPECT_NEAR(qRed(grey->pixel(1, 1)), 76, 1);
    EXPECT_EQ(qRed(grey->pixel(1, 1)), qBlue(grey->pixel(1, 1)));

    // Hover and pressed styles go on top of their own state only.
    source.setHoverStyle("{'textColor': '#ff3131'}");
    EXPECT_EQ(source.style(MyButtonState::hover).textColor, QColor("#ff3131"));
    // The hover string names no background, so the colour from setStyle must survive the second
    // style.
    EXPECT_EQ(source.style(MyButtonState::hover).background, QColor("#4c81d1"));
    EXPECT_EQ(source.style(MyButtonState::normal).textColor, QColor(Qt::black));

    MyButton copy;
    // The second argument picks the copy's icon. The source's picture is 4 x 4, so a size of 32 x
    // 32 proves that the icon was replaced and not copied.
    copy.copyStyle(source, 175);
    EXPECT_EQ(copy.buttonLayout(), MyButtonLayout::iconOnly);
    EXPECT_EQ(copy.margin(), 1);
    EXPECT_EQ(copy.style(MyButtonState::hover).textColor, QColor("#ff3131"));
    const SharedPicture& icon = copy.style(MyButtonState::normal).icon;
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size(), QSize(32, 32));
    for (MyButtonState state : {MyButtonState::hover, MyButtonState::pressed, MyButtonState::disabled})
        EXPECT_EQ(copy.style(state).icon, icon);  // the coloured picture, shared

    // Unlike the base class's setText used above, this one writes into the state styles, the
    // disabled one included.
    copy.setText("all");
    for (MyButtonState state : {MyButtonState::normal, MyButtonState::disabled})
        EXPECT_EQ(copy.style(state).text, QString("all"));
}

TEST_F(MyButtonTest, GreyCopyWeighsTheChannelsAndKeepsAlpha)
{
    // This format does not premultiply the colour by alpha, so the half transparent pixel keeps
    // its blue of exactly 200. The constructor leaves the pixels uninitialised, which is why all
    // three are set.
    QImage picture(3, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(255, 0, 0, 255));
    picture.setPixel(1, 0, qRgba(255, 255, 255, 255));
    picture.setPixel(2, 0, qRgba(0, 0, 200, 128));
    SharedPicture grey = greyCopy(std::make_shared<const QImage>(picture));
    ASSERT_TRUE(grey);
    // The expected values amount to a weight of 0.3 for each channel: red gives 0.3 x 255 = 76.5,
    // white 0.9 x 255 = 229.5 and the blue of 200 gives 60. White therefore does not stay white.
    EXPECT_NEAR(qRed(grey->pixel(0, 0)), 76, 1);
    EXPECT_NEAR(qGreen(grey->pixel(1, 0)), 229.5, 1);
    EXPECT_EQ(qAlpha(grey->pixel(2, 0)), 128);
    EXPECT_NEAR(qGreen(grey->pixel(2, 0)), 60, 1);
    EXPECT_FALSE(greyCopy(nullptr));
}

TEST_F(MyButtonTest, TileWithoutBorderLooksTheSameInEveryActiveState)
{
    MyButton button;
    button.resize(16, 16);
    button.setStyle("{'background': '#4c81d1', 'border': '#000000 0 0'}");
    auto expectTile = [&](const char* what) {
        const QImage image = painted(button);
        // Two opposite corners and a point on the top and left edges, where a border would show
        // first.
        for (QPoint p : {QPoint(0, 0), QPoint(15, 15), QPoint(8, 0), QPoint(0, 8)})
            EXPECT_EQ(colourName(image.pixel(p)), "#4c81d1") << what << " " << p.x() << "," << p.y();
    };
    expectTile("normal");
    // Sent straight to the widget, so the hover state does not depend on where the real pointer
    // is.
    QMouseEvent move(QEvent::MouseMove, QPointF(8, 8), QPointF(8, 8), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&button, &move);
    // Asserting the state first keeps the next picture from passing merely because the button
    // never left its normal state.
    ASSERT_EQ(button.drawState(), MyButtonState::hover);
    expectTile("hover");
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    ASSERT_EQ(button.drawState(), MyButtonState::pressed);
    expectTile("pressed");
}

TEST_F(MyButtonTest, DefaultBorderRaisesOnHoverAndSinksWhenPressed)
{
    MyButton button;
    button.resize(20, 16);
    button.setStyle("{'background': '#4c81d1'}");
    // `top` is expected on the top and left edges, `bottom` on the bottom and right ones, as for a
    // bevel lit from the top left.
    struct Probe { const char* top; const char* bottom; };
    auto edges = [&](Probe expected, const char* what) {
        const QImage image = painted(button);
        EXPECT_EQ(colourName(image.pixel(8, 0)), expected.top) << what;
        EXPECT_EQ(colourName(image.pixel(0, 8)), expected.top) << what;
        EXPECT_EQ(colourName(image.pixel(8, 15)), expected.bottom) << what;
        EXPECT_EQ(colourName(image.pixel(19, 8)), expected.bottom) << what;
        EXPECT_EQ(colourName(image.pixel(8, 8)), "#4c81d1") << what;
    };
    edges({"#4c81d1", "#4c81d1"}, "normal");
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&button, &move);
    // The light edge is at the top left here; pressing swaps the two colours, which makes the
    // button look sunk.
    edges({"#ffffff", "#a0a0a0"}, "hover");
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    edges({"#a0a0a0", "#ffffff"}, "pressed");
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // No real pointer leaves the widget, so the event is sent by hand; afterwards the edges must
    // be plain background again.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    edges({"#4c81d1", "#4c81d1"}, "left");

    // A positive width draws the rectangle in the border colour in every state.
    button.setStyle("{'background': '#4c81d1', 'border': '#ff0000 1 0'}");
    // The default border shows nothing once the pointer has left, so red edges can come only from
    // the width of 1.
    edges({"#ff0000", "#ff0000"}, "framed");
}

TEST_F(MyButtonTest, IconsAreFittedByLayoutAndAMissingOneIsNotDrawn)
{
    const std::string redFile = writeSolidPng(folder_, "red.png", 32, 16, Qt::red);
    MyButton button;
    button.resize(40, 20);
    button.setMargin(4);

    // Icon only: 32 x 16 fitted into 32 x 12 gives 24 x 12, centred: (8, 4).
    button.setButtonLayout(MyButtonLayout::iconOnly);
    button.setStyle("{'background': '#ffffff', 'border': '#000000 0 0', 'icon': '%s'}", redFile.c_str());
    QImage image = painted(button);
    // The icon covers x 8 to 31 and y 4 to 15. The first two probes lie inside it, the second
    // close to its top left corner; the other two lie left of it and above it.
    EXPECT_EQ(colourName(image.pixel(20, 10)), "#ff0000");
    EXPECT_EQ(colourName(image.pixel(9, 5)), "#ff0000");
    EXPECT_EQ(colourName(image.pixel(6, 10)), "#ffffff");
    EXPECT_EQ(colourName(image.pixel(20, 2)), "#ffffff");

    // Icon left: fitted into the 12 x 12 square at x = 4: 12 x 6, centred at y = 7.
    button.setButtonLayout(MyButtonLayout::iconLeft);
    image = painted(button);
    // The icon now covers x 4 to 15 and y 7 to 12, so x = 2 falls in the margin and x = 17 just
    // right of the icon's square.
    EXPECT_EQ(colourName(image.pixel(5, 8)), "#ff0000");
    EXPECT_EQ(colourName(image.pixel(15, 11)), "#ff0000");
    EXPECT_EQ(colourName(image.pixel(2, 10)), "#ffffff");
    EXPECT_EQ(colourName(image.pixel(17, 10)), "#ffffff");

    // A disabled button draws the grey copy.
    button.setEnabled(false);
    image = painted(button);
    // The layout is still icon left, so this point is inside the icon: red weighted by 0.3 is 76,
    // or 4c in hex.
    EXPECT_EQ(colourName(image.pixel(8, 10)), "#4c4c4c");
    button.setEnabled(true);

    button.setStyle("{'background': '#ffffff', 'border': '#000000 0 0', 'icon': '99999'}");
    image = painted(button);
    // The first point is where the icon was drawn in this layout, the second is the middle of the
    // button.
    for (QPoint p : {QPoint(8, 10), QPoint(20, 10)})
        EXPECT_EQ(colourName(image.pixel(p)), "#ffffff");
}

TEST_F(MyButtonTest, AStyleWithoutTextDrawsTheWindowText)
{
    // Only whether ink appears is checked, never the glyphs themselves.
    auto inked = [](const QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (QColor(image.pixel(x, y)) != QColor(Qt::white))
                    return true;
        return false;
    };
    MyButton button;
    button.resize(60, 24);
    button.setButtonLayout(MyButtonLayout::textOnly);
    button.setStyle("{'background': '#ffffff', 'border': '#000000 0 0', 'text': ''}");
    EXPECT_FALSE(inked(painted(button)));
    // The text is set after the style and through the base class, so ink can appear only if
    // painting looks up the window text itself.
    button.QAbstractButton::setText("OK");
    EXPECT_TRUE(inked(painted(button)));
}

TEST_F(MyButtonTest, ClicksReachTheOwner)
{
    MyButton button;
    button.resize(16, 16);
    int clicks = 0;
    QObject::connect(&button, &MyButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    EXPECT_EQ(clicks, 1);
    // No move event came before the click, so the button must not be left pressed or hovering.
    EXPECT_EQ(button.drawState(), MyButtonState::normal);
}

}  // namespace
