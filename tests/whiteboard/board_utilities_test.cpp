/*
 * Tests the board's free helper functions: colours, point and rectangle geometry, thumbnails, the
 * temporary folder and translated texts. The pure functions run against tables or hand-set pixels.
 * The folder tests share a fixture that points XDG_RUNTIME_DIR at a private scratch folder and
 * puts the variable back afterwards. The translation test writes and loads its own language file,
 * and clears the language at its end so that later tests start without it.
 */
#include "whiteboard/board_utilities.h"
#include "wb_test_support.h"

#include <gtest/gtest.h>
#include "platform/ylvero.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>

namespace {

TEST(ParseColor, Table)
{
    // Six digits get alpha FF, eight digits carry their alpha first, and the malformed texts all
    // give opaque black.
    const struct {
        const char* text;
        uint32_t argb;
    } cases[] = {
        {"#ffa735", 0xFFFFA735}, {"#FFA735", 0xFFFFA735}, {"#fe353b40", 0xFE353B40}, {"red", 0xFF000000},
        {"", 0xFF000000},        {"#zz0000", 0xFF000000}, {"#12345", 0xFF000000},    {"#0000ff", 0xFF0000FF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseColor(c.text), c.argb) << c.text;
    EXPECT_EQ(makeArgb(0x7F123456, 0x80), 0x80123456u);
}

TEST(PointToSegmentDistance, Table)
{
    // The distance is to the endless line through a and b: (15, 0) lies 5 beyond B and still gives
    // 0, so callers need `within` as well.
    const struct {
        PointF a, p, b;
        float distance;
        bool within;
    } cases[] = {
        {{0, 0}, {5, 0}, {10, 0}, 0, true},       // on the segment: 0, never NaN
        {{0, 0}, {15, 0}, {10, 0}, 0, false},     // on the line, beyond B
        {{0, 0}, {-3, 0}, {10, 0}, 0, false},     // beyond A
        {{0, 0}, {5, 5}, {10, 0}, 5, true},
        {{0, 0}, {11, 0.5f}, {10, 0}, 0.5f, false},  // close to the line, past the end
        {{3, 4}, {6, 8}, {3, 4}, 5, false},        // A = B: the distance to A
        {{1.1f, 2.2f}, {2.2f, 4.4f}, {3.3f, 6.6f}, 0, true},  // collinear with rounding
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so a function that leaves it unset fails.
        bool within = !c.within;
        const float d = pointToSegmentDistance(c.a, c.p, c.b, within);
        EXPECT_FALSE(std::isnan(d));
        EXPECT_NEAR(d, c.distance, 1e-4) << c.p.x << "," << c.p.y;
        EXPECT_EQ(within, c.within) << c.p.x << "," << c.p.y;
    }
}

TEST(RectFromPoints, AnyOrderGivesTheSameRectangle)
{
    // Width and height come from the corners: 10 - (-2) = 12 and 8 - 3 = 5.
    const RectF want(-2, 3, 12, 5);
    EXPECT_EQ(rectFromPoints(-2, 3, 10, 8), want);
    EXPECT_EQ(rectFromPoints(10, 8, -2, 3), want);
    EXPECT_EQ(rectFromPoints(-2, 8, 10, 3), want);
    EXPECT_EQ(rectFromPoints(10, 3, -2, 8), want);
}

TEST(MakeThumbnail, SamplesNearestPixels)
{
    QImage small(2, 2, QImage::Format_RGB32);
    small.setPixel(0, 0, 0xFF110000);
    small.setPixel(1, 0, 0xFF002200);
    small.setPixel(0, 1, 0xFF000033);
    small.setPixel(1, 1, 0xFF444444);
    // The source column is x * 2 / 228 rounded down: 113 gives 0 and 114 gives 1. Rows change
    // between 63 and 64 in the same way.
    const QImage t = makeThumbnail(small);
    ASSERT_EQ(t.size(), QSize(228, 128));
    EXPECT_EQ(t.pixel(113, 63), 0xFF110000u);
    EXPECT_EQ(t.pixel(114, 63), 0xFF002200u);
    EXPECT_EQ(t.pixel(113, 64), 0xFF000033u);
    EXPECT_EQ(t.pixel(227, 127), 0xFF444444u);

    QImage wide(1000, 500, QImage::Format_ARGB32);
    // Red and green together hold the column number, so a pixel tells where it was sampled:
    // thumbnail column 100 comes from 438, which is red 182 and green 1.
    for (int x = 0; x < 1000; ++x)
        for (int y = 0; y < 500; y += 499)
            wide.setPixel(x, y, qRgba(x % 256, x / 256, y / 256, 0x80));
    const QImage w = makeThumbnail(wide);
    EXPECT_EQ(w.pixel(100, 0), qRgba((100 * 1000 / 228) % 256, (100 * 1000 / 228) / 256, 0, 0x80));
    EXPECT_TRUE(makeThumbnail(QImage()).isNull());
}

mode_t modeOf(const std::filesystem::path& p)
{
    // Zeroed, so a path that lstat can't read gives mode 0. lstat reports a link itself, not its
    // target.
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// getTempFolder reads XDG_RUNTIME_DIR; each case sets it and puts it back.
struct TempFolderFixture : ::testing::Test {
    ScratchFolder runtime;
    std::string saved;
    bool hadValue = false;
    TempFolderFixture()
    {
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) {
            // Copied, since the setenv below may invalidate the pointer from getenv.
            saved = v;
            hadValue = true;
        }
        chmod(runtime.path().c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    }
    ~TempFolderFixture() override
    {
        if (hadValue)
            setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
};

TEST_F(TempFolderFixture, IsCreatedPrivateInsideTheRuntimeFolder)
{
    const auto folder = getTempFolder();
    EXPECT_EQ(folder, runtime / "Vantrel" / "Crayvo");
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(runtime / "Vantrel"), 0700u);
    EXPECT_EQ(getTempFolder(), folder);  // the second call finds it
}

TEST_F(TempFolderFixture, RefusesAPlantedLinkOrAnOpenFolder)
{
    ScratchFolder elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.path(), runtime / "Vantrel");
    EXPECT_TRUE(getTempFolder().empty());
    // The refusal must come before anything is created through the link.
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "Crayvo"));

    std::filesystem::remove(runtime / "Vantrel");
    std::filesystem::create_directory(runtime / "Vantrel");
    chmod((runtime / "Vantrel").c_str(), 0777);
    EXPECT_TRUE(getTempFolder().empty());
}

TEST_F(TempFolderFixture, FallsBackWhenTheRuntimeFolderIsNotPrivate)
{
    chmod(runtime.path().c_str(), 0755);
    const auto folder = getTempFolder();
    const std::filesystem::path fallback = "/tmp/quorvane3-" + std::to_string(geteuid());
    EXPECT_EQ(folder, fallback / "Vantrel" / "Crayvo");
    EXPECT_EQ(modeOf(fallback), 0700u);
}

TEST(TranslateText, SectionIsTheLowerCasedModuleName)
{
    ensureApp();
    ScratchFolder folder;
    const auto file = folder / "Crayvo4.en-US.xml";
    // The src bytes are U+9000 U+51FA in UTF-8. The temporary stream closes at the end of the
    // statement, so the file is complete before it is loaded.
    std::ofstream(file) << "<language name=\"en-US\"><section name=\"crayvomainwnd\">"
                           "<text src=\"\xE9\x80\x80\xE5\x87\xBA\">Quit</text></section></language>";
    ASSERT_TRUE(loadLanguage(file.string()));
    EXPECT_EQ(translateText(L"\u9000\u51FA", "CrayvoMainWnd"), L"Quit");
    EXPECT_EQ(translateText(L"\u9000\u51FA", "src/whiteboard/CrayvoMainWnd.cpp"), L"Quit");
    EXPECT_EQ(translateText(L"\u9000\u51FA", "CaptureWnd"), L"\u9000\u51FA");
    clearLanguage();
}

}  // namespace
