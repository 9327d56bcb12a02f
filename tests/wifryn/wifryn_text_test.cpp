/*
 * Checks the text helpers without a bus or mock: the hash, its decimal digits, and the bounded
 * conversion from UTF-8 to wide characters.
 */
#include "wifryn/ssid_hash.h"
#include "wifryn/wide_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace wifryn;

TEST(SsidHash, BytesCountSignedAndWrap) {
    struct Case { std::string text; uint32_t hash; };
    // Each step multiplies by 33 and adds the byte, modulo 2^32, so "AB" gives 65 * 33 + 66 =
    // 2211.
    const Case cases[] = {
        {"", 0},
        {"A", 65},
        {"AB", 65 * 33 + 66},
        {"\xFF", 4294967295u},               // the byte counts as -1
        {"\x80", 4294967168u},               // -128
        {std::string(20, 'z'), [] { uint32_t h = 0; for (int i = 0; i < 20; ++i) h = h * 33u + 122u; return h; }()},
    };
    for (const auto& c : cases) EXPECT_EQ(hash33(c.text), c.hash) << c.text;
}

TEST(SsidHash, DigitsPadToEightAndCut) {
    // Padding to eight digits comes before the cut: 65 becomes 00000065, whose first four are
    // zeros. Asking for 20 adds no further padding.
    EXPECT_EQ(hashDigits("A", 8), "00000065");
    EXPECT_EQ(hashDigits("A", 4), "0000");
    EXPECT_EQ(hashDigits("\xFF", 10), "4294967295");
    EXPECT_EQ(hashDigits("\xFF", 8), "42949672");
    EXPECT_EQ(hashDigits("A", 20), "00000065");
}

TEST(WideText, DecodesTruncatesAndTerminates) {
    // Room for four characters and the terminator. The emoji takes one element where wchar_t has
    // 32 bits, as on Linux.
    wchar_t out[5];
    EXPECT_EQ(utf8ToWide("ab\xE4\xBD\xA0\xF0\x9F\x98\x80", out, 5), 4u);
    EXPECT_EQ(std::wstring(out), std::wstring(L"ab\u4F60\U0001F600"));

    EXPECT_EQ(utf8ToWide("abcdefgh", out, 5), 4u);  // cut to capacity - 1
    EXPECT_EQ(std::wstring(out), L"abcd");

    EXPECT_EQ(utf8ToWide("\xC0\xAFx\xED\xA0\x80", out, 5), 4u);  // overlong, surrogate: replaced per byte
    EXPECT_EQ(out[0], L'\uFFFD');
    EXPECT_EQ(out[2], L'x');

    const std::string longText(300, 'd');
    wchar_t description[256];
    EXPECT_EQ(utf8ToWide(longText, description, 256), 255u);
    EXPECT_EQ(description[255], L'\0');
}
