// The settings dialog: its page tree by edition and descriptor, which page
// each item shows, its keys, and its artwork.
#include "settings_test_support.h"
#include "ui/settings/set_func2_wnd.h"
#include "ui/settings/set_func_wnd.h"
#include "ui/settings/set_main_wnd.h"
#include "ui/settings/set_wnd.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <fstream>

namespace {

// Builds the settings dialog from a descriptor file written for the test and checks its tree, page
// switching, closing keys and icons. The edition and the descriptor's hideQR line decide which
// items the tree holds. Tree items and pages run in parallel: child k - 1 of the root belongs to
// page k, as pages count from 1. The descriptor has to be on disk before the dialog is built from
// the configuration that names it.
class SetWndTest : public ::testing::Test {
protected:
    SetWndTest() { ensureApplication(); }

    SettingsConfig configFor(const std::string& edition, const char* hideQrLine)
    {
        const std::string descriptor = (config_.root() / "qv.pd").string();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a dialog reads it. An empty hideQrLine leaves a blank line, which makes the key absent.
        std::ofstream(descriptor) << "[info]\nproduct=Hub Pro\n" << hideQrLine << "\n";
        SettingsConfig c;
        c.programDir = config_.root().string();
        c.descriptorPath = descriptor;
        c.edition = edition;
        c.productName = "Hub Pro";
        return c;
    }

    static std::vector<std::string> itemTexts(const SetWnd& w)
    {
        std::vector<std::string> texts;
        QTreeWidgetItem* root = w.tree()->topLevelItem(0);
        for (int i = 0; i < root->childCount(); ++i)
            texts.push_back(root->child(i)->text(0).toStdString());
        return texts;
    }

    PrivateConfig config_;
    RecordingHost host_;
};

TEST_F(SetWndTest, TreeFollowsEditionAndDescriptorAndEveryItemShowsItsPage)
{
    const std::vector<std::string> brevo = {"基本设置", "功能设置", "辅助功能", "微课录制", "文件分享", "关于"};
    const std::vector<std::string> withAp = {"基本设置", "功能设置", "辅助功能", "微课录制", "虚拟AP", "文件分享", "关于"};
    const std::vector<std::string> withDownload = {"基本设置", "功能设置", "辅助功能", "微课录制", "虚拟AP", "软件下载",
                                                   "文件分享", "关于"};
    struct Case {
        const char* edition;
        const char* hideQrLine;
        // Null in the last case, whose list is written out at the comparison.
        const std::vector<std::string>* items;
    } cases[] = {
        {"brevo", "hideQR=1", &brevo},
        {"marlo", "hideQR=1", &withAp},
        {"marlo", "", &withAp},  // absent reads as 1
        {"marlo", "hideQR=0", &withDownload},
        {"brevo", "hideQR=0", nullptr},  // download without the hosted network
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edition) + " " + c.hideQrLine);
        SetWnd w(host_, configFor(c.edition, c.hideQrLine));
        EXPECT_EQ(w.windowTitle(), "Hub Pro");
        ASSERT_EQ(w.tree()->topLevelItemCount(), 1);
        EXPECT_EQ(w.tree()->topLevelItem(0)->text(0), "Hub Pro");
        const std::vector<std::string> texts = itemTexts(w);
        if (c.items) {
            EXPECT_EQ(texts, *c.items);
        } else {
            EXPECT_EQ(texts, (std::vector<std::string>{"基本设置", "功能设置", "辅助功能", "微课录制", "软件下载",
                                                       "文件分享", "关于"}));
        }
        // Fatal, because the loop below uses the page count to index the root's children.
        ASSERT_EQ(w.pageCount(), static_cast<int>(texts.size()));

        // Opens on the basic page with its item selected.
        QTreeWidgetItem* root = w.tree()->topLevelItem(0);
        EXPECT_EQ(w.tree()->currentItem(), root->child(0));
        EXPECT_EQ(w.currentPage(), 1);
        EXPECT_NE(dynamic_cast<SetMainWnd*>(w.page(1)), nullptr);
        EXPECT_NE(dynamic_cast<SetFuncWnd*>(w.page(2)), nullptr);
        EXPECT_NE(dynamic_cast<SetFunc2Wnd*>(w.page(3)), nullptr);
        // Counts down because the first item is already current: counting up, the first step would
        // change nothing and prove nothing about switching.
        for (int k = w.pageCount(); k >= 1; --k) {
            w.tree()->setCurrentItem(root->child(k - 1));
            EXPECT_EQ(w.currentPage(), k);
        }
        // The loop ended on page 1, so move to page 4 first; otherwise the root's result could be
        // a leftover.
        w.tree()->setCurrentItem(root->child(3));
        w.tree()->setCurrentItem(root);
        EXPECT_EQ(w.currentPage(), 1) << "the root shows the basic page";
    }
}

TEST_F(SetWndTest, PageNumbersOutsideTheListAreClamped)
{
    SetWnd w(host_, configFor("brevo", "hideQR=1"));
    // Leaves page 1, so that the clamp of -2 to 1 is seen as a real change.
    w.showPage(4);
    w.showPage(-2);
    EXPECT_EQ(w.currentPage(), 1);
    w.showPage(99);
    EXPECT_EQ(w.currentPage(), w.pageCount());
}

TEST_F(SetWndTest, EscapeAndCloseButtonCloseWhileEnterDoesNothing)
{
    SetWnd w(host_, configFor("brevo", "hideQR=1"));
    w.show();
    QSignalSpy rejected(&w, &QDialog::rejected);
    QSignalSpy accepted(&w, &QDialog::accepted);
    QTest::keyClick(&w, Qt::Key_Return);
    QTest::keyClick(w.page(1), Qt::Key_Enter);
    // QDialog clicks its default button on Enter, and an autoDefault button becomes the default
    // when it has the focus, so one left set could close the dialog or run an action.
    for (QPushButton* b : w.findChildren<QPushButton*>()) {
        EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
        EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
    }
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(rejected.count() + accepted.count(), 0);
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_EQ(rejected.count(), 1);
    // Escape hid the dialog; it is shown again so that the button closes an open one and raises
    // the count to 2.
    w.show();
    w.closeButton()->click();
    EXPECT_EQ(rejected.count(), 2);
    EXPECT_EQ(accepted.count(), 0);
}

TEST_F(SetWndTest, TreeIconsAreSixteenPixelsSquare)
{
    for (int id = kSetWndFirstIcon; id < kSetWndFirstIcon + kSetWndIconCount; ++id) {
        // A resource missing from the program gives a null image, reported by its id before the
        // size is compared.
        QImage icon(QStringLiteral(":/icon/%1.png").arg(id));
        ASSERT_FALSE(icon.isNull()) << id;
        EXPECT_EQ(icon.size(), QSize(16, 16)) << id;
    }
}

}  // namespace
