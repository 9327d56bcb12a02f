// The basic settings page: what the device-name and classroom-server edits
// store and show, and the connection help link.
#include "settings_test_support.h"
#include "ui/settings/set_main_wnd.h"

#include <gtest/gtest.h>

#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>

namespace {

class SetMainWndTest : public ::testing::Test {
protected:
    SetMainWndTest()
    {
        ensureApplication();
        config_.programDir = folder_.root().string();
        config_.productName = "Hub Pro";
    }

    PrivateConfig folder_;
    RecordingHost host_;
    SettingsConfig config_;
};

TEST_F(SetMainWndTest, DeviceNameEditsStoreAndShow)
{
    const std::string computer = profile::computerName();
    struct Case {
        const char* label;
        std::function<void(QLineEdit*, SetMainWnd&)> act;
        std::string stored;
        std::string shown;
    } cases[] = {
        {"typed", [](QLineEdit* e, SetMainWnd&) { QTest::keyClicks(e, "Room 1"); }, "Room 1", "Room 1"},
        {"cleared",
         [](QLineEdit* e, SetMainWnd&) {
             QTest::keyClicks(e, "X");
             QTest::keyClick(e, Qt::Key_Backspace);
         },
         computer, ""},
        {"cleared, then left",
         [](QLineEdit* e, SetMainWnd&) {
             QTest::keyClicks(e, "X");
             QTest::keyClick(e, Qt::Key_Backspace);
             QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
             QApplication::sendEvent(e, &out);
         },
         computer, computer},
        {"computer-name button",
         [](QLineEdit* e, SetMainWnd& page) {
             QTest::keyClicks(e, "X");
             page.control<QPushButton>(kSetMainComputerName)->click();
         },
         computer, computer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        host_.name = "";
        SetMainWnd page(host_, config_, nullptr);
        page.show();
        page.activateWindow();
        auto* edit = page.control<QLineEdit>(kSetMainName);
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        c.act(edit, page);
        QApplication::processEvents();
        EXPECT_EQ(folder_.profileValue("SET", "srvName").toString().toStdString(), c.stored);
        EXPECT_EQ(host_.name, c.stored) << "the running program takes the name at once";
        EXPECT_EQ(edit->text().toStdString(), c.shown);
    }
    EXPECT_EQ(folder_.mode(profile::programName()), 0600);
}

TEST_F(SetMainWndTest, InitialisationStoresNothing)
{
    host_.name = "Lab 4";
    SetMainWnd page(host_, config_, nullptr);
    EXPECT_EQ(page.control<QLineEdit>(kSetMainName)->text(), "Lab 4");
    EXPECT_EQ(page.control<QLabel>(kSetMainProduct)->text(), "Hub Pro");
    EXPECT_EQ(page.control<QLineEdit>(kSetMainClassroomServer)->text(), kDefaultClassroomServer);
    EXPECT_FALSE(folder_.profileValue("SET", "srvName").isValid());
    EXPECT_FALSE(folder_.read("DorrakinClient", "SET", "ServIP").isValid());
    EXPECT_EQ(SetMainWnd::instance(), &page);
}

TEST_F(SetMainWndTest, ClassroomServerIsStoredWhenTypedAndShownWhenStored)
{
    {
        SetMainWnd page(host_, config_, nullptr);
        auto* edit = page.control<QLineEdit>(kSetMainClassroomServer);
        edit->selectAll();
        QTest::keyClicks(edit, "198.18.0.9");
        EXPECT_EQ(folder_.read("DorrakinClient", "SET", "ServIP").toString(), "198.18.0.9");
        EXPECT_EQ(folder_.mode("DorrakinClient"), 0600);
    }
    EXPECT_EQ(SetMainWnd::instance(), nullptr) << "the registration ends with the page";
    SetMainWnd again(host_, config_, nullptr);
    EXPECT_EQ(again.control<QLineEdit>(kSetMainClassroomServer)->text(), "198.18.0.9");
}

TEST_F(SetMainWndTest, HelpLinkOpensTheDocumentOnlyWhenPresent)
{
    SetMainWnd page(host_, config_, nullptr);
    auto* link = page.control<QLabel>(kSetMainHelpLink);
    ASSERT_NE(link, nullptr);
    emit link->linkActivated("help");
    EXPECT_TRUE(host_.opened.empty());
    std::filesystem::create_directories(folder_.root() / "data");
    std::ofstream(folder_.root() / "data" / "conn.xps") << "help";
    emit link->linkActivated("help");
    EXPECT_EQ(host_.opened, std::vector<std::string>{(folder_.root() / "data" / "conn.xps").string()});
}

}  // namespace
