// The assist settings page: the cursor choice and file, and the language
// list by edition with its restart.
#include "settings_test_support.h"
#include "ui/settings/set_func2_wnd.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace {

// Opens the page over a private settings file and a recording host, works its controls as a user
// would, and checks both what they show and what reaches the SET section. Each makePage call
// writes the edition into the shared config_ and builds a fresh page, so a later page shows what
// an earlier one stored. Cursor changes, restarts and questions end up in the host, where the
// tests count them.
class SetFunc2WndTest : public ::testing::Test {
protected:
    SetFunc2WndTest()
    {
        ensureApplication();
        config_.programDir = folder_.root().string();
        config_.productName = "Hub Pro";
    }

    std::unique_ptr<SetFunc2Wnd> makePage(const std::string& edition = "marlo")
    {
        config_.edition = edition;
        return std::make_unique<SetFunc2Wnd>(host_, config_, nullptr);
    }
    QVariant stored(const char* key) const { return folder_.profileValue("SET", key); }

    PrivateConfig folder_;
    RecordingHost host_;
    SettingsConfig config_;
};

TEST_F(SetFunc2WndTest, CursorListShowsTheStoredChoiceAndAppliesANewOne)
{
    struct Case {
        std::optional<int> stored;
        // Out-of-range values differ by side: -3 still selects an entry, while 12 leaves the list
        // blank. With no value stored, 普通光标 is shown.
        QString shown;
    } cases[] = {{4, "电子钢笔"}, {-3, "放大图标"}, {12, ""}, {std::nullopt, "普通光标"}};
    for (const Case& c : cases) {
        if (c.stored)
            profile::setInt("SET", "CURSOR", *c.stored);
        EXPECT_EQ(makePage()->control<QComboBox>(kSetFunc2Cursor)->currentText(), c.shown)
            << (c.stored ? *c.stored : -100);
        // Without this removal the std::nullopt case would still read the 12 stored before it.
        QSettings(QString::fromStdString(profile::profileFile().string()), QSettings::IniFormat).remove("SET/CURSOR");
    }
    auto page = makePage();
    auto* list = page->control<QComboBox>(kSetFunc2Cursor);
    EXPECT_FALSE(stored("CURSOR").isValid());
    // Qt emits activated for a user's choice, not for a change made in code, so the test emits it
    // itself.
    emit list->activated(list->findText("电子钢笔"));
    EXPECT_EQ(stored("CURSOR").toInt(), 4);
    // Comparing the whole vector also proves that opening the earlier pages sent no cursor to the
    // host.
    EXPECT_EQ(host_.cursors, std::vector<int>{4});
    EXPECT_EQ(makePage()->control<QComboBox>(kSetFunc2Cursor)->currentText(), "电子钢笔");
}

TEST_F(SetFunc2WndTest, CursorFileAndSwitchAreStoredOnChange)
{
    profile::setString("SET", "CURSOR_PATH", "/usr/share/a.cur");
    auto page = makePage();
    auto* path = page->control<QLineEdit>(kSetFunc2CursorPath);
    EXPECT_EQ(path->text(), "/usr/share/a.cur");
    // The caret stands at the end of the text, so one Backspace turns a.cur into a.cu, and that is
    // stored without the box losing focus.
    QTest::keyClick(path, Qt::Key_Backspace);
    EXPECT_EQ(stored("CURSOR_PATH").toString(), "/usr/share/a.cu");
    auto* check = page->control<QCheckBox>(kSetFunc2ShowCursor);
    EXPECT_FALSE(check->isChecked());
    check->click();
    EXPECT_EQ(stored("SHOW_CURSOR").toInt(), 1);
    check->click();
    EXPECT_EQ(stored("SHOW_CURSOR").toInt(), 0);
}

TEST_F(SetFunc2WndTest, LanguageListByEditionAndWhatIsShown)
{
    auto texts = [](QComboBox* list) {
        std::vector<std::string> t;
        for (int i = 0; i < list->count(); ++i)
            t.push_back(list->itemText(i).toStdString());
        return t;
    };
    auto optal = makePage("optal");
    auto* list = optal->control<QComboBox>(kSetFunc2Language);
    EXPECT_EQ(texts(list), std::vector<std::string>{"English"});
    EXPECT_EQ(texts(makePage("marlo")->control<QComboBox>(kSetFunc2Language)),
              (std::vector<std::string>{"繁體中文", "English"}));
    const std::vector<std::string> eight = {"简体中文", "English", "Français", "Deutsch", "русский язык", "Español",
                                            "繁體中文", "ويغور"};
    for (const char* edition : {"bramlet", "rqe", "pessiro", "dovex"})
        EXPECT_EQ(texts(makePage(edition)->control<QComboBox>(kSetFunc2Language)), eight) << edition;
    // The last entry, shown as ويغور, goes with the code ar.
    EXPECT_EQ(editionLanguages("bramlet").back().code, std::string("ar"));

    // A stored code the edition lacks: the first entry, nothing stored.
    profile::setString("SET", "language", "de-DE");
    EXPECT_EQ(makePage("other")->control<QComboBox>(kSetFunc2Language)->currentText(), "简体中文");
    // The fallback depends on the edition, since marlo lists 繁體中文 first.
    EXPECT_EQ(makePage("marlo")->control<QComboBox>(kSetFunc2Language)->currentText(), "繁體中文");
    EXPECT_EQ(stored("language").toString(), "de-DE");
    profile::setString("SET", "language", "fr-FR");
    EXPECT_EQ(makePage("bramlet")->control<QComboBox>(kSetFunc2Language)->currentText(), "Français");
    profile::setString("SET", "language", "en_us");  // found through its compatible name
    EXPECT_EQ(makePage("marlo")->control<QComboBox>(kSetFunc2Language)->currentText(), "English");

    // Choosing stores the code and restarts without asking.
    emit list->activated(0);
    // list still belongs to the optal page opened at the start, whose one entry is English. Index
    // 0 therefore stores en-US, although config_.edition is marlo by now and its index 0 would be
    // 繁體中文.
    EXPECT_EQ(stored("language").toString(), "en-US");
    EXPECT_EQ(host_.restarts, 1);
    EXPECT_TRUE(host_.questions.empty());
}

}  // namespace
