// The hosted Wi-Fi page over a scripted network: the open runs off the page
// and comes back to it, failure shows the box, success the name and key,
// closing hides them and re-reads the basic page's addresses.
#include "settings_test_support.h"
#include "ui/settings/set_main_wnd.h"
#include "ui/settings/set_vap_wnd.h"

#include "platform/quendra.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

namespace {

class OpenableNetwork : public components::HostedNetwork {
public:
    bool openHostedNetwork(std::string& ssid, std::string& key) override
    {
        ++opens;
        if (!openSucceeds)
            return false;
        ssid = "Virtual_AP_65d";
        key = "written-back";
        return true;
    }
    void closeHostedNetwork() override { ++closes; }
    std::string hostedNetworkAddress() override { return address; }
    std::string hostedNetworkSsid() override { return "Virtual_AP_65d"; }
    std::string hostedNetworkKey() override { return "90817263"; }
    bool isHostedNetworkAddress(uint32_t) override { return false; }
    bool waitUnlessStopping(int) override { return true; }
    void stopWaits() override {}

    bool openSucceeds = true;
    std::string address;
    int opens = 0;
    int closes = 0;
};

// Runs the pool's jobs when told, not at once, so that the page can be
// seen while the open is under way.
class PoolHost : public RecordingHost {
public:
    components::HostedNetwork* hostedNetwork() override { return network; }
    void postToPool(std::function<void()> job) override { jobs.push_back(std::move(job)); }
    void runJobs()
    {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.erase(jobs.begin());
            job();
        }
        QCoreApplication::processEvents();
    }

    components::HostedNetwork* network = nullptr;
    std::vector<std::function<void()>> jobs;
};

class SetVapWndTest : public ::testing::Test {
protected:
    SetVapWndTest()
    {
        ensureApplication();
        host_.network = &network_;
        waits_.firstMs = 0;
        waits_.noneMs = 0;
        waits_.unusableMs = 0;
    }
    std::unique_ptr<SetVAPWnd> makePage() { return std::make_unique<SetVAPWnd>(host_, config_, nullptr, waits_); }
    QLabel* networkText(SetVAPWnd& page) { return page.control<QLabel>(kSetVapNetwork); }

    PrivateConfig folder_;
    OpenableNetwork network_;
    PoolHost host_;
    SettingsConfig config_;
    HostedAddressWaits waits_;
};

}  // namespace

TEST_F(SetVapWndTest, FailedOpenShowsTheBoxAndKeepsTheTextHidden)
{
    network_.openSucceeds = false;
    auto page = makePage();
    page->control<QPushButton>(kSetVapOpen)->click();
    EXPECT_FALSE(page->control<QPushButton>(kSetVapOpen)->isEnabled());  // until the result
    EXPECT_FALSE(page->control<QPushButton>(kSetVapClose)->isEnabled());
    std::atomic<int> answered{0};
    answerNextBox(QMessageBox::Ok, &answered);
    host_.runJobs();
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(network_.opens, 1);
    EXPECT_TRUE(networkText(*page)->isHidden());
    EXPECT_TRUE(page->control<QPushButton>(kSetVapOpen)->isEnabled());
    EXPECT_TRUE(host_.jobs.empty());  // no wait scheduled
}

TEST_F(SetVapWndTest, OpenShowsWhatTheLibraryUsedAndTheWaitBindsTheAddress)
{
    network_.address = "192.168.137.1";
    auto page = makePage();
    page->control<QPushButton>(kSetVapOpen)->click();
    host_.runJobs();  // the open, then its result on the UI thread
    ASSERT_FALSE(networkText(*page)->isHidden());
    EXPECT_TRUE(networkText(*page)->text().contains("Virtual_AP_65d"));
    EXPECT_TRUE(networkText(*page)->text().contains("written-back"));
    EXPECT_TRUE(page->control<QLabel>(kSetVapBindHint)->isHidden());
    ASSERT_EQ(host_.jobs.size(), 1u);  // the wait, scheduled once
    EXPECT_EQ(host_.restarts, 0);

    page.reset();  // the wait outlives the page
    host_.runJobs();
    EXPECT_EQ(folder_.profileValue("NET", "bindIp").toString(), QString("192.168.137.1"));
    EXPECT_EQ(host_.restarts, 1);
}

TEST_F(SetVapWndTest, CloseHidesTheTextsAndRereadsTheBasicPage)
{
    host_.local = {quendra::string2ip("198.18.0.1")};
    SetMainWnd basic(host_, config_, nullptr);
    auto* addresses = basic.control<QComboBox>(kSetMainAddress);
    const int before = addresses->count();
    auto page = makePage();
    page->control<QPushButton>(kSetVapOpen)->click();
    host_.runJobs();
    host_.jobs.clear();
    ASSERT_FALSE(networkText(*page)->isHidden());

    host_.local.push_back(quendra::string2ip("198.18.1.1"));  // the hosted adapter's address
    page->control<QPushButton>(kSetVapClose)->click();
    EXPECT_TRUE(networkText(*page)->isHidden());
    host_.runJobs();
    EXPECT_EQ(network_.closes, 1);
    EXPECT_EQ(addresses->count(), before + 1);
}
