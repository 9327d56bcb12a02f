/*
 * Checks how IniFile and productInfo read a descriptor: which section and key win, how semicolons,
 * commas and quotes in a value are treated, which encodings come out as UTF-8 and where a long
 * value is cut. Two tests write their own temporary files and remove them at the end. The last one
 * reads the descriptor under QV_PROGRAM_DIR, so it needs a built program folder.
 */
#include "hub/app/product_descriptor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// The process id keeps parallel runs apart. The stream is a temporary, so the bytes are flushed
// and the file closed before the path is returned.
std::string writeFile(const std::string& name, const std::string& bytes)
{
    auto path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

TEST(ProductDescriptor, WindowsProfileRules)
{
    std::string path = writeFile("qv.pd",
        "; comment\n"
        "[INFO]\n"
        "Product = Hub, Pro Edition\n"
        "web=http://x/a;b\n"
        "path=C:\\Users\\x\\Docs\n"
        "quoted=\"  spaced  \"\n"
        "product=second wins not\n"
        "[info-zh-CN]\n"
        "product=中文产品\n"
        "[info]\n"
        "late=ignored\n");
    IniFile ini(path);
    struct Case { const char* section; const char* key; const char* value; };
    const Case cases[] = {
        {"info", "product", "Hub, Pro Edition"},  // keys and sections without case
        {"Info", "WEB", "http://x/a;b"},
        {"info", "path", "C:\\Users\\x\\Docs"},
        {"info", "quoted", "  spaced  "},
        {"info", "late", ""},                     // only the first matching section is read
        {"info", "missing", ""},
        {"nosection", "product", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.value(c.section, c.key), c.value) << c.section << "/" << c.key;

    // A key in the language section wins; web is absent from [info-zh-CN], so it falls back to
    // [info]. A file that does not exist gives an empty string.
    EXPECT_EQ(productInfo(path, "product", "zh-CN"), "中文产品");
    EXPECT_EQ(productInfo(path, "web", "zh-CN"), "http://x/a;b");
    EXPECT_EQ(productInfo(path, "product", ""), "Hub, Pro Edition");
    EXPECT_EQ(productInfo("/nonexistent/qv.pd", "tag", "zh-CN"), "");
    std::filesystem::remove(path);
}

TEST(ProductDescriptor, EncodingsAndLength)
{
    std::u16string text = u"[info]\r\ntag=课件\r\n";
    std::string utf16("\xFF\xFE", 2);
    // Copies the code units in the host's byte order, which agrees with the FF FE mark on
    // little-endian machines.
    utf16.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    std::string a = writeFile("utf16.pd", utf16);
    EXPECT_EQ(IniFile(a).value("info", "tag"), "课件");

    std::string b = writeFile("gb.pd", "[info]\ntag=\xD6\xD0\xCE\xC4\n");  // GB18030 "中文"
    EXPECT_EQ(IniFile(b).value("info", "tag"), "中文");

    std::string c = writeFile("long.pd", "[info]\nv=" + std::string(3000, 'x') + "\n");
    // An overlong value is cut to the limit, not dropped.
    EXPECT_EQ(IniFile(c).value("info", "v").size(), IniFile::kMaxValueLength);
    for (auto& p : {a, b, c})
        std::filesystem::remove(p);
}

// The build ships a descriptor in the program folder, so the start window,
// the settings tree and the about page have a product name in every language.
TEST(ProductDescriptor, ShippedInTheProgramFolder)
{
    const std::string path = QV_PROGRAM_DIR "/qv.pd";
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    for (const char* language : {"", "zh-CN", "en-US"}) {
        SCOPED_TRACE(language);
        EXPECT_EQ(productInfo(path, "product", language), "Lumivex");
        EXPECT_EQ(productInfo(path, "tag", language), "Lumivex");
        EXPECT_FALSE(productInfo(path, "comment", language).empty());
    }
}

}  // namespace
