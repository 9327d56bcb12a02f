/*
 * Checks the translation layer in three steps: stored language names are mapped to supported ones,
 * XML files supply the program's own texts, and Qt's translations supply the toolkit's. Loaded
 * texts belong to no object and outlive the call that loads them, so the second test clears them
 * before it starts. That test and the third each build their own application object on the stack,
 * because Qt allows one at a time and menus and translation lookups need it.
 */
#include "platform/ylvero.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMenu>

#include <filesystem>
#include <fstream>

namespace {

TEST(Ylvero, LanguageNames)
{
    struct Case { const char* stored; const char* name; };
    // Any Chinese variant gives zh-CN, a bare "en" gives en-US, and an empty or unknown name falls
    // back to zh-CN.
    const Case cases[] = {{"zh-CN", "zh-CN"}, {"zh-TW", "zh-CN"}, {"ChineseTraditional", "zh-CN"},
                          {"en-US", "en-US"}, {"en", "en-US"}, {"", "zh-CN"}, {"xx", "zh-CN"}};
    for (const Case& c : cases)
        EXPECT_EQ(getCompatibleLanguageName(c.stored), c.name) << c.stored;
}

TEST(Ylvero, FilesOfTwoModulesStayLoadedTogether)
{
    clearLanguage();
    auto dir = std::filesystem::temp_directory_path() / ("qv-ylvero-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "a.xml") << "<language name=\"en-US\"><section name=\"main_dialog\">"
                                    "<text src=\"退出\">Quit</text></section></language>";
    std::ofstream(dir / "b.xml") << "<language name=\"en-US\"><section name=\"boardwnd\">"
                                    "<text src=\"画笔\">Pen</text></section></language>";
    // The elements are never closed, so this is not well-formed XML and the load has to report
    // failure.
    std::ofstream(dir / "bad.xml") << "<language><section name=\"x\"><text src=\"a\">";
    EXPECT_TRUE(loadLanguage((dir / "a.xml").string()));
    EXPECT_TRUE(loadLanguage((dir / "b.xml").string()));
    EXPECT_FALSE(loadLanguage((dir / "bad.xml").string()));
    EXPECT_FALSE(loadLanguage((dir / "missing.xml").string()));
    // The file spells the section "main_dialog", so the lookup must ignore case. The text must
    // also have survived the second file and both failed loads.
    EXPECT_EQ(translateUtf8("退出", "Main_Dialog"), "Quit");
    EXPECT_EQ(translateUtf8("画笔", "boardwnd"), "Pen");
    EXPECT_EQ(translateUtf8("画笔", "main_dialog"), "画笔");  // other section: untranslated
    EXPECT_EQ(translate(L"退出", "main_dialog"), L"Quit");

    int argc = 1;
    char name[] = "ylvero_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // Once parsed, "&amp;X" is "&X", so the source text matches the menu item with its mnemonic
    // mark included.
    std::ofstream(dir / "menu.xml") << "<language><section name=\"menu\">"
                                       "<text src=\"退出(&amp;X)\">E&amp;xit</text></section></language>";
    EXPECT_TRUE(loadLanguage((dir / "menu.xml").string()));
    QMenu menu;
    QAction* exit = menu.addAction(QString::fromUtf8("退出(&X)"));
    setMenuLanguage(&menu);
    setMenuLanguage(&menu);  // translated again before each display
    EXPECT_EQ(exit->text(), "E&xit");
    std::filesystem::remove_all(dir);
}

// Qt's own texts follow the interface language; a missing file leaves them
// English, and each language replaces the one before.
TEST(Ylvero, QtOwnTextsFollowTheLanguage)
{
    int argc = 1;
    char name[] = "ylvero_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto fileDialog = [] { return QCoreApplication::translate("QFileDialog", "Look in:").toStdString(); };
    auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(); };
    // Nothing has been loaded yet, so Qt gives back the source text itself.
    EXPECT_FALSE(loadToolkitTranslations("zh-CN", "/nonexistent"));
    EXPECT_EQ(fileDialog(), "Look in:");
    ASSERT_TRUE(loadToolkitTranslations("zh-CN"))
        << "qtbase_zh_CN.qm is not in " << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
    EXPECT_EQ(fileDialog(), "查找范围：");
    EXPECT_EQ(cancel(), "取消");
    EXPECT_FALSE(loadToolkitTranslations("zh-CN", "/nonexistent"));  // the loaded texts stay
    EXPECT_EQ(cancel(), "取消");
    EXPECT_TRUE(loadToolkitTranslations("en-US"));
    EXPECT_EQ(fileDialog(), "Look in:");
    EXPECT_EQ(cancel(), "Cancel");
}

}  // namespace
