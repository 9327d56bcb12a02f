/*
 * Exercises small helpers one by one: version comparison, typed JSON reads, the APK link, the
 * desktop snapshot, and file and bitmap copies. Tables cover the pure functions, while the others
 * work on real files, images or an X display. The APK test changes the environment, the profile
 * and the current folder of the whole process, so its steps depend on their order.
 */
#include "hub/app/config_helpers.h"
#include "hub/app/profile.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

TEST(ConfigHelpers, CompareVersions)
{
    // The result is b's part minus a's at the first difference, compared as numbers: 3.2.2 against
    // 3.2.10 gives 10 - 2 = 8. When one version is a prefix of the other, the longer counts as
    // newer, even if the extra part is 0.
    struct Case { const char* a; const char* b; int result; };
    const Case cases[] = {{"3.2.2", "3.2.10", 8}, {"3.2", "3.2.1", 1}, {"3.2.1", "3.2", -1},
                          {"3.2.1", "3.2.1", 0}, {"1.10", "1.9", -1}, {"3.2", "3.2.0", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(compareVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

TEST(ConfigHelpers, JsonGettersTable)
{
    Json::Value o;
    Json::Reader().parse(R"({"s":"text","i":7,"neg":-3,"big":1099511627776,"real":2.9,"t":true,"f":false,
                           "n":null,"o":{"a":1},"a":[1],"num":5})", o);
    struct Case { const char* name; bool intOk; int intValue; bool strOk; const char* strValue; };
    const Case cases[] = {
        {"s", false, 0, true, "text"},      // a string where an int is asked
        {"i", true, 7, false, ""},          // a number where a string is asked
        {"neg", true, -3, false, ""},
        {"big", false, 0, false, ""},       // out of 32-bit range
        {"real", true, 2, false, ""},
        {"t", true, 1, true, "true"},
        {"f", true, 0, true, "false"},
        {"n", true, 0, true, ""},
        {"o", false, 0, false, ""},
        {"a", false, 0, false, ""},
        {"absent", false, 0, false, ""},
    };
    for (const Case& c : cases) {
        // Start values that no row expects, so a getter that fails but still writes its output is
        // caught. A null member succeeds with 0 and "", whereas an absent one fails and leaves
        // both as they were.
        int i = 12345;
        std::string s = "untouched";
        EXPECT_EQ(getJsonInt(c.name, o, i), c.intOk) << c.name;
        EXPECT_EQ(i, c.intOk ? c.intValue : 12345) << c.name;
        EXPECT_EQ(getJsonString(c.name, o, s), c.strOk) << c.name;
        EXPECT_EQ(s, c.strOk ? c.strValue : "untouched") << c.name;
    }
    int i = 0;
    std::string s;
    EXPECT_FALSE(getJsonInt("x", Json::Value(5), i));  // not an object: no throw
    EXPECT_FALSE(getJsonString("x", Json::Value(Json::arrayValue), s));
}

TEST(ConfigHelpers, ApkDownloadUrl)
{
    char pattern[] = "/tmp/qv-apk.XXXXXX";
    fs::path root = mkdtemp(pattern);
    fs::create_directories(root / "program");
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    profile::setProgramName("Quorvane3");
    profile::setString("SET", "DOC_DIR", (root / "docs").string());
    fs::path old = fs::current_path();
    // The APK files below are created by relative name, so the search has to look in the current
    // folder.
    fs::current_path(root / "program");
    EXPECT_EQ(getApkDownloadUrl("198.18.0.1"), "");
    std::ofstream("b.apk") << "b";
    std::ofstream("课 件.APK") << "apk";
    std::ofstream("notes.txt") << "x";
    // Names sort by bytes: "b.apk" comes before the UTF-8 name.
    EXPECT_EQ(getApkDownloadUrl("198.18.0.1"), "http://198.18.0.1:27272/Recv/b.apk");
    fs::remove("b.apk");
    // The upper-case extension matches too. The name is percent-encoded by UTF-8 byte: 课 gives
    // %E8%AF%BE and the space %20.
    EXPECT_EQ(getApkDownloadUrl("198.18.0.1"),
              "http://198.18.0.1:27272/Recv/%E8%AF%BE%20%E4%BB%B6.APK");
    EXPECT_TRUE(fs::exists(root / "docs/Recv/课 件.APK"));
    // Leaves the scratch folder before it is deleted, so the process does not stay in a removed
    // folder.
    fs::current_path(old);
    fs::remove_all(root);
}

TEST(ConfigHelpers, DesktopSnapshotOfThePrimaryMonitor)
{
    const char* display = std::getenv("QV_TEST_DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "needs the test X server";
    setenv("DISPLAY", display, 1);
    QImage shot = captureDesktopBitmap();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(1920, 1080));  // the test server's screen
}

TEST(ConfigHelpers, ByteHelpers)
{
    fs::path file = fs::temp_directory_path() / ("qv-write-" + std::to_string(getpid()));
    ASSERT_TRUE(writeFile(file.string(), "abc", 3));
    EXPECT_EQ(fs::file_size(file), 3u);
    fs::remove(file);
    QImage a(4, 2, QImage::Format_RGB32), b(4, 3, QImage::Format_RGB32), c(5, 2, QImage::Format_RGB32);
    b.fill(Qt::red);
    a.fill(Qt::black);
    // The source may be taller than the target: b's three rows fill a's two, checked at a's last
    // pixel. A width of 5 against 4 is refused.
    EXPECT_TRUE(copyBitmapBits(a, b));
    EXPECT_EQ(a.pixel(3, 1), QColor(Qt::red).rgb());
    EXPECT_FALSE(copyBitmapBits(c, b));
}

}  // namespace
