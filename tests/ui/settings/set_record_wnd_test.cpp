// The recording page: what its lists show for stored values, what the
// user's choices store, and which files the two buttons hand to the
// desktop.
#include "settings_test_support.h"
#include "ui/settings/set_record_wnd.h"

#include "hub/app/doc_dir.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace {

// Feeds stored values to the page and reads its lists, then makes choices on it and reads the
// settings back, and finally records which paths its buttons pass to the host. Recordings are
// looked for in two places: the Record folder below getDocDir(), and the lastfile setting, which
// names the latest one. HOME points into the private folder, so the tests can create and delete
// Record freely.
class SetRecordWndTest : public ::testing::Test {
protected:
    SetRecordWndTest()
    {
        ensureApplication();
        config_.programDir = folder_.root().string();
        setenv("HOME", folder_.root().c_str(), 1);  // the documents folder below it
    }

    std::unique_ptr<SetRecordWnd> makePage() { return std::make_unique<SetRecordWnd>(host_, config_, nullptr); }
    QVariant stored(const char* key) const { return folder_.profileValue("SET", key); }

    PrivateConfig folder_;
    RecordingHost host_;
    SettingsConfig config_;
};

}  // namespace

TEST_F(SetRecordWndTest, StoredFrameRateAndQualitySelectTheirEntries)
{
    struct Case {
        std::optional<int> rate;
        const char* shown;
        std::optional<int> quality;
        int qualityIndex;
    };
    // A rate between two entries shows the lower one, 12 giving 10 and 9 giving 5, while 4 and 40
    // go to the ends, 5 and 30. Quality is held within 0 to 3, so 9 gives 3 and -3 gives 0. With
    // nothing stored, the rate is 10 and the quality entry 1.
    const Case cases[] = {
        {12, "10", 2, 2}, {40, "30", 9, 3}, {std::nullopt, "10", std::nullopt, 1},
        {4, "5", -3, 0},  {25, "25", 0, 0}, {9, "5", 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        QSettings s(QString::fromStdString(folder_.configFile(profile::programName()).string()), QSettings::IniFormat);
        // The whole group goes, so a case without a rate or quality does not inherit the previous
        // one's.
        s.remove("SET");
        if (c.rate)
            s.setValue("SET/RECORD_FRAME_RATE", *c.rate);
        if (c.quality)
            s.setValue("SET/RECORD_QUALITY", *c.quality);
        // s is still alive when the page opens, so the values are written to the file now instead
        // of at its destruction.
        s.sync();
        auto page = makePage();
        EXPECT_EQ(page->control<QComboBox>(kSetRecordFrameRate)->currentText(), QString(c.shown));
        EXPECT_EQ(page->control<QComboBox>(kSetRecordQuality)->currentIndex(), c.qualityIndex);
    }
}

TEST_F(SetRecordWndTest, ChoicesAndWatermarkAreStoredAsGiven)
{
    auto page = makePage();
    EXPECT_FALSE(stored("RECORD_FRAME_RATE").isValid());  // nothing stored by showing
    auto* rate = page->control<QComboBox>(kSetRecordFrameRate);
    // Changing the index in code does not emit activated, so the signal follows by hand, with the
    // list already standing on the entry it names.
    rate->setCurrentIndex(4);
    emit rate->activated(4);
    EXPECT_EQ(stored("RECORD_FRAME_RATE").toInt(), 25);
    auto* quality = page->control<QComboBox>(kSetRecordQuality);
    // Quality stores the entry's index, not its text. The list was not moved first, so the 3 has
    // to come from the signal's argument.
    emit quality->activated(3);
    EXPECT_EQ(stored("RECORD_QUALITY").toInt(), 3);

    auto* watermark = page->control<QLineEdit>(kSetRecordWatermark);
    // The path is stored as typed although no such picture exists.
    QTest::keyClicks(watermark, "no/such/picture.png");
    EXPECT_EQ(stored("WATERMARK").toString(), QString("no/such/picture.png"));

    // The folder is the documents folder's "Record", shown read-only.
    auto* folder = page->control<QLineEdit>(kSetRecordFolder);
    EXPECT_TRUE(folder->isReadOnly());
    EXPECT_EQ(folder->text().toStdString(), getDocDir() + "/Record");
}

TEST_F(SetRecordWndTest, ButtonsOpenOnlyWhatExists)
{
    auto clickAndTakeOpened = [this](SetRecordWnd& page, int id) {
        // Clearing first limits the returned list to this one click.
        host_.opened.clear();
        page.control<QPushButton>(id)->click();
        return host_.opened;
    };
    {
        auto page = makePage();
        // No recording yet, and no Record folder: nothing is opened.
        EXPECT_TRUE(clickAndTakeOpened(*page, kSetRecordPlayLast).empty());
        // Removed explicitly, so the check holds even if something has already created the folder.
        fs::remove_all(getDocDir() + "/Record");
        EXPECT_TRUE(clickAndTakeOpened(*page, kSetRecordOpenFolder).empty());
    }
    const fs::path recording = folder_.root() / "lesson.mp4";
    std::ofstream(recording) << "x";
    profile::setString("SET", "lastfile", folder_.root().string());  // a folder, not a recording
    fs::create_directories(getDocDir() + "/Record");
    {
        auto page = makePage();
        EXPECT_TRUE(clickAndTakeOpened(*page, kSetRecordPlayLast).empty());
        // The same button that did nothing before now passes the folder on, because it exists.
        EXPECT_EQ(clickAndTakeOpened(*page, kSetRecordOpenFolder), std::vector<std::string>{getDocDir() + "/Record"});
        // The setting changes while the page stays open, and the next click must open the new
        // file, so lastfile has to be read at each click rather than once on opening.
        profile::setString("SET", "lastfile", recording.string());
        EXPECT_EQ(clickAndTakeOpened(*page, kSetRecordPlayLast), std::vector<std::string>{recording.string()});
    }
}
