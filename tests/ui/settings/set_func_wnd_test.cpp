// The function settings page: what each control shows for stored values,
// what the user's changes store, the autostart entry and restoring the
// defaults.
#include "settings_test_support.h"
#include "ui/settings/autostart.h"
#include "ui/settings/set_func_wnd.h"

#include "hub/app/doc_dir.h"
#include "platform/quendra.h"
#include "platform/ylvero.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Checks the page in both directions: values put into the profile must select the right entries,
// and clicks or keystrokes must reach the SET section. Pages built by one test share folder_,
// host_ and config_, so a second page shows what the first one stored. The autostart tests also
// follow the entry on disk, where keyOf picks the Exec value out of the file and execWords splits
// it into the program path and its argument. The frame-rate mapping is tested by itself first,
// without a page.
class SetFuncWndTest : public ::testing::Test {
protected:
    SetFuncWndTest()
    {
        ensureApplication();
        config_.programDir = folder_.root().string();
        config_.productName = "Hub Pro";
        config_.edition = "marlo";
        setenv("HOME", folder_.root().c_str(), 1);  // the documents folder below it
    }
    // A loaded language outlasts the page, so it is dropped here; later tests compare against
    // untranslated texts such as 20（推荐）.
    ~SetFuncWndTest() override { clearLanguage(); }

    std::unique_ptr<SetFuncWnd> makePage() { return std::make_unique<SetFuncWnd>(host_, config_, nullptr); }
    QVariant stored(const char* key) const { return folder_.profileValue("SET", key); }

    PrivateConfig folder_;
    RecordingHost host_;
    SettingsConfig config_;
};

// The words of an Exec value as a launcher reads them: the string escapes
// of the value first, then the quoting rules, then "%%".
std::vector<std::string> execWords(const std::string& value)
{
    // A dollar sign in a quoted path shows why two passes are needed: the file holds two
    // backslashes and $, this pass leaves one backslash and $, and the quoting pass below leaves $
    // alone.
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char n = value[++i];
            // An escape not named here yields its second character, which is how a doubled
            // backslash becomes one. A lone backslash at the very end is kept by the other branch.
            unescaped += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
        } else {
            unescaped += value[i];
        }
    }
    std::vector<std::string> words;
    std::string word;
    // inWord is separate from word being non-empty, so that a pair of quotes with nothing between
    // them still counts as an empty word.
    bool quoted = false, inWord = false;
    for (size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (quoted) {
            if (c == '\\' && i + 1 < unescaped.size())
                word += unescaped[++i];
            else if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            quoted = inWord = true;
        } else if (c == ' ') {
            // The test on inWord keeps a run of spaces from producing empty words: two spaces
            // between a and b still give just a and b.
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
            // Both signs are consumed and one is kept; a single % falls through to the plain
            // branch unchanged.
            word += '%';
            ++i;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no space after it, so it is added here.
    if (inWord)
        words.push_back(word);
    return words;
}

std::string keyOf(const fs::path& file, const std::string& key)
{
    std::ifstream in(file);
    std::string line;
    // The first line that begins with the key and an equals sign wins, whatever group it stands
    // in. Including the sign keeps Name from matching a line such as Name[de]=. A missing file
    // gives no lines and ends in the same empty result as a missing key.
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return {};
}

TEST(FrameRateTest, StoredValueChoosesTheEntryAndEachEntryStoresItsRate)
{
    // Between entries the lower one is taken: 12 selects entry 1, which stores 10, and 19 selects
    // entry 2, which stores 15. Values below 10, negative ones included, give entry 0. Above 20
    // the rounding goes the other way, as 25 already selects entry 4, which stores 40.
    const std::pair<int, int> shown[] = {{30, 4}, {25, 4}, {12, 1}, {19, 2}, {4, 0}, {9, 0}, {20, 3}, {-5, 0}};
    for (auto [rate, entry] : shown)
        EXPECT_EQ(frameRateEntry(rate), entry) << rate;
    const int stores[] = {5, 10, 15, 20, 40};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(frameRateOfEntry(i), stores[i]);
}

TEST_F(SetFuncWndTest, FrameRateListShowsAndStores)
{
    auto page = makePage();
    auto* list = page->control<QComboBox>(kSetFuncFrameRate);
    EXPECT_EQ(list->currentText(), "20（推荐）") << "nothing stored";
    EXPECT_FALSE(stored("FRAME_RATE").isValid());
    const int stores[] = {5, 10, 15, 20, 40};
    for (int i = 0; i < 5; ++i) {
        emit list->activated(i);
        EXPECT_EQ(stored("FRAME_RATE").toInt(), stores[i]);
    }
    // No entry stores 30, yet it has to show as MAX rather than leave the list blank.
    profile::setInt("SET", "FRAME_RATE", 30);
    EXPECT_EQ(makePage()->control<QComboBox>(kSetFuncFrameRate)->currentText(), "MAX");
}

TEST_F(SetFuncWndTest, PenWidthTypedOrChosenIsClamped)
{
    auto page = makePage();
    auto* box = page->control<QComboBox>(kSetFuncPenWidth);
    EXPECT_EQ(box->currentText(), "5") << "the width in effect when nothing is stored";
    EXPECT_FALSE(stored("BRUSH_SIZE").isValid());
    // The stored width stays within 1 to 64: 100 becomes 64, while 0 and -3 become 1. Text without
    // a number also gives 1, and 12x keeps its leading 12.
    const std::pair<const char*, int> typed[] = {{"100", 64}, {"0", 1}, {"abc", 1}, {"12x", 12}, {"-3", 1}};
    for (auto [text, value] : typed) {
        // Typing adds to what is in the box, so the previous text has to go first or 12x would
        // arrive as abc12x.
        box->lineEdit()->clear();
        QTest::keyClicks(box->lineEdit(), text);
        EXPECT_EQ(stored("BRUSH_SIZE").toInt(), value) << text;
    }
    emit box->activated(box->findText("24"));
    EXPECT_EQ(stored("BRUSH_SIZE").toInt(), 24);
    EXPECT_EQ(makePage()->control<QComboBox>(kSetFuncPenWidth)->currentText(), "24");
}

TEST_F(SetFuncWndTest, QualityListByEditionAndLanguage)
{
    // The later checks on translated and untranslated entries mean nothing unless the English
    // texts are loaded, hence the assertion.
    ASSERT_TRUE(loadLanguage(QV_SOURCE_DIR "/resources/language/Quorvane3.en-US.xml"));
    config_.edition = "rqe";
    profile::setInt("SET", "QUALITY", 5);
    auto page = makePage();
    auto* list = page->control<QComboBox>(kSetFuncQuality);
    ASSERT_EQ(list->count(), 3);
    // In this edition the first two entries keep their Chinese text even with English loaded; the
    // third is translated.
    EXPECT_EQ(list->itemText(0), "视频模式");
    EXPECT_EQ(list->itemText(1), "文字模式");
    EXPECT_NE(list->itemText(2), "超清（产品演示）") << "translated";
    EXPECT_EQ(list->currentIndex(), 2) << "stored 5 is clamped";
    emit list->activated(0);
    EXPECT_EQ(stored("QUALITY").toInt(), 0);

    config_.edition = "marlo";
    auto other = makePage();
    EXPECT_NE(other->control<QComboBox>(kSetFuncQuality)->itemText(0), "视频模式");
    // The 0 stored through the first page is read by this one, since both use the same settings
    // file.
    EXPECT_EQ(other->control<QComboBox>(kSetFuncQuality)->currentIndex(), 0);
}

TEST_F(SetFuncWndTest, DocumentsFolderIsStoredAtEachKeystroke)
{
    auto page = makePage();
    auto* edit = page->control<QLineEdit>(kSetFuncDocDir);
    EXPECT_EQ(edit->text().toStdString(), defaultDocDir(profile::descriptorTag()));
    EXPECT_FALSE(stored("DOC_DIR").isValid()) << "showing the folder stores nothing";
    edit->clear();
    const std::string typed = "/srv/docs";
    for (size_t i = 0; i < typed.size(); ++i) {
        QTest::keyClick(edit, typed[i]);
        // Every prefix is stored, so after the third key the value is /sr. Half-typed paths reach
        // the settings this way, which is why typing must not create folders.
        EXPECT_EQ(stored("DOC_DIR").toString().toStdString(), typed.substr(0, i + 1));
    }
    // This presumes a machine that has no /srv/docs of its own.
    EXPECT_FALSE(fs::exists("/srv/docs")) << "nothing is created";
}

TEST_F(SetFuncWndTest, AutostartEntryIsWrittenValidAndRemoved)
{
    // A program folder whose name needs quoting.
    const fs::path programDir = folder_.root() / "my $hub dir";
    // The space would split an unquoted path into two words, and $ needs escaping inside the
    // quotes, so both passes of execWords are put to work. The folder is created because a program
    // file is written into it further down.
    fs::create_directories(programDir);
    config_.programDir = programDir.string();
    const fs::path entry = autostartEntryPath();
    auto page = makePage();
    auto* check = page->control<QCheckBox>(kSetFuncAutoRun);

    check->click();
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_EQ(stored("AUTO_RUN").toInt(), 1);
    EXPECT_TRUE(check->isChecked());
    // A result of 0 needs desktop-file-validate to be installed as well as content with the entry.
    // Its output is discarded, so a failure prints the entry itself.
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "' >/dev/null 2>&1").c_str()), 0)
        << std::ifstream(entry).rdbuf();
    EXPECT_EQ(keyOf(entry, "Name"), "Hub Pro");
    EXPECT_EQ(execWords(keyOf(entry, "Exec")),
              (std::vector<std::string>{(programDir / profile::programName()).string(), "-start"}));

    // With the process manager present, it is the one started.
    std::ofstream(programDir / "Orvento") << "#!/bin/sh\n";
    // The program to start is chosen when the entry is written, so the box is switched off and on
    // again to get a new entry. The file just made has no execute permission; its presence is
    // enough.
    check->click();
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(stored("AUTO_RUN").toInt(), 0);
    check->click();
    EXPECT_EQ(execWords(keyOf(entry, "Exec")),
              (std::vector<std::string>{(programDir / "Orvento").string(), "-start"}));

    auto* hide = page->control<QCheckBox>(kSetFuncAutoHide);
    hide->click();
    EXPECT_EQ(stored("AUTO_HIDE").toInt(), 1);
    // This moves the list off its default without emitting activated, so the final check on 20（推荐）
    // shows that restoring resets the display too.
    page->control<QComboBox>(kSetFuncFrameRate)->setCurrentIndex(0);
    page->control<QPushButton>(kSetFuncRestoreDefaults)->click();
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(check->isChecked());
    EXPECT_FALSE(hide->isChecked());
    EXPECT_EQ(stored("AUTO_RUN").toInt(), 0);
    EXPECT_EQ(stored("AUTO_HIDE").toInt(), 0);
    // The defaults are written out as values rather than removed: a missing key would read as an
    // empty text here, and as 0 for the width and the frame rate below.
    EXPECT_EQ(stored("DOC_DIR").toString().toStdString(), profile::userDocumentsFolder() + "/" + profile::descriptorTag());
    EXPECT_EQ(stored("BRUSH_SIZE").toInt(), 5);
    EXPECT_EQ(stored("FRAME_RATE").toInt(), 20);
    EXPECT_EQ(page->control<QComboBox>(kSetFuncPenWidth)->currentText(), "5");
    EXPECT_EQ(page->control<QComboBox>(kSetFuncFrameRate)->currentText(), "20（推荐）");
}

TEST_F(SetFuncWndTest, UnwritableAutostartFolderStoresNothing)
{
    // A file where the folder belongs: no one can write into it, root included.
    const fs::path autostart = autostartEntryPath().parent_path();
    // Just the parent is created, leaving the name autostart free for the plain file.
    fs::create_directories(autostart.parent_path());
    std::ofstream(autostart) << "not a folder";
    auto page = makePage();
    auto* check = page->control<QCheckBox>(kSetFuncAutoRun);
    check->click();
    // The click itself ticks the box, so the page has to untick it once writing the entry fails.
    EXPECT_FALSE(check->isChecked());
    // Checking isValid matters, because a stored 0 and a missing value both read as 0 through
    // toInt.
    EXPECT_FALSE(stored("AUTO_RUN").isValid());
}

}  // namespace
