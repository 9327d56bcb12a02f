// The basic settings page: what the device-name and classroom-server edits
// store and show, the connect code as the server comes and moves, and the
// connection help link.
#include "settings_test_support.h"
#include "platform/quendra.h"
#include "ui/qr_static.h"
#include "ui/settings/set_main_wnd.h"
#include "ui/settings/set_wnd.h"
#include "ui/welcome_model.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>

namespace {

// Runs the page alone for its edits and inside SetWnd for the connect code, with the recording
// host standing in for the running program. The device name goes two ways, into srvName in the
// program's own settings and to the host, while the classroom server goes into ServIP in the
// separate DorrakinClient settings. Address changes travel the other way: the test alters the
// host, then tells the dialog, and the page shows the result. An open page is also registered as
// SetMainWnd::instance() until it is destroyed.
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
        // Stored and shown are separate because they can differ: an emptied box stores the
        // computer name at once but stays empty until the focus leaves it.
        std::string stored;
        std::string shown;
    } cases[] = {
        {"typed", [](QLineEdit* e, SetMainWnd&) { QTest::keyClicks(e, "Room 1"); }, "Room 1", "Room 1"},
        {"cleared",
         [](QLineEdit* e, SetMainWnd&) {
             // The box opens empty, so a character has to be typed before deleting one can count
             // as an edit.
             QTest::keyClicks(e, "X");
             QTest::keyClick(e, Qt::Key_Backspace);
         },
         computer, ""},
        {"cleared, then left",
         [](QLineEdit* e, SetMainWnd&) {
             QTest::keyClicks(e, "X");
             QTest::keyClick(e, Qt::Key_Backspace);
             // Sending the event directly avoids depending on a window system that really moves
             // the focus.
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
        // The host outlives each page, so its name is reset to open the next box empty. The
        // srvName left in the file by the previous case does not show, as the page takes the name
        // from the host.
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
    // The settings file must be readable and writable by its owner alone.
    EXPECT_EQ(folder_.mode(profile::programName()), 0600);
}

TEST_F(SetMainWndTest, TheConnectCodeFollowsTheServerWhileTheDialogIsOpen)
{
    const uint32_t first = quendra::string2ip("198.18.0.1");
    const uint32_t second = quendra::string2ip("198.18.1.1");
    // The order matters: the address list follows it, so first is expected at index 0 and second
    // at index 1.
    host_.local = {first, second};
    SetWnd dialog(host_, config_);
    auto* page = dynamic_cast<SetMainWnd*>(dialog.page(1));
    ASSERT_NE(page, nullptr);
    auto* qr = page->control<CQRStatic>(kSetMainQr);
    auto* list = page->control<QComboBox>(kSetMainAddress);
    ASSERT_TRUE(qr && list);
    // Opened before the server runs: no code for 0.0.0.0, nothing selected.
    EXPECT_FALSE(qr->hasCode());
    // The dialog itself is not shown, so isVisible would be false in any state. isVisibleTo tells
    // whether the code would appear if the page were.
    EXPECT_FALSE(qr->isVisibleTo(page));
    EXPECT_EQ(list->currentIndex(), -1);

    // The three steps are a server starting, moving to another address and stopping; the final 0
    // must take the code away again.
    for (uint32_t bound : {first, second, 0u}) {
        SCOPED_TRACE(quendra::ip2string(bound));
        host_.bound = bound;
        // The call carries no address, so host_.bound has to be set before it.
        dialog.serverStateChanged();
        EXPECT_EQ(qr->isVisibleTo(page), bound != 0);
        EXPECT_EQ(qr->hasCode(), bound != 0);
        if (bound != 0) {
            // The expected code is built afresh from the bound address, so a code left over from
            // the first address fails on the second pass.
            QrCode expected;
            ASSERT_TRUE(encodeQrText(connectText(bound), expected));
            EXPECT_EQ(qr->code().modules, expected.modules);
        }
        EXPECT_EQ(list->currentIndex(), bound == first ? 0 : bound == second ? 1 : -1);
    }
}

TEST_F(SetMainWndTest, InitialisationStoresNothing)
{
    host_.name = "Lab 4";
    SetMainWnd page(host_, config_, nullptr);
    EXPECT_EQ(page.control<QLineEdit>(kSetMainName)->text(), "Lab 4");
    EXPECT_EQ(page.control<QLabel>(kSetMainProduct)->text(), "Hub Pro");
    EXPECT_EQ(page.control<QLineEdit>(kSetMainClassroomServer)->text(), kDefaultClassroomServer);
    // Showing the host's name and the default server must not turn them into stored settings, so
    // both keys have to be absent rather than empty.
    EXPECT_FALSE(folder_.profileValue("SET", "srvName").isValid());
    EXPECT_FALSE(folder_.read("DorrakinClient", "SET", "ServIP").isValid());
    EXPECT_EQ(SetMainWnd::instance(), &page);
}

TEST_F(SetMainWndTest, ClassroomServerIsStoredWhenTypedAndShownWhenStored)
{
    {
        // The block destroys this page before instance() is checked and a second page is opened.
        SetMainWnd page(host_, config_, nullptr);
        auto* edit = page.control<QLineEdit>(kSetMainClassroomServer);
        // The box already holds the default server; selecting it all makes the typed address
        // replace it.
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
    // The document appears while the page is open, so the second activation works only if its
    // presence is looked up at that moment.
    std::filesystem::create_directories(folder_.root() / "data");
    std::ofstream(folder_.root() / "data" / "conn.xps") << "help";
    emit link->linkActivated("help");
    // Exactly one entry is allowed, which also confirms that the first activation opened nothing.
    EXPECT_EQ(host_.opened, std::vector<std::string>{(folder_.root() / "data" / "conn.xps").string()});
}

}  // namespace
