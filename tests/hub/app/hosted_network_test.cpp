// The hosted-network control: the SSID and address rules as tables, and
// opening and closing through the real libWifryn.so of the program folder
// against the mock NetworkManager on a private bus.
#include "hub/app/hosted_network.h"
#include "hub/app/profile.h"
#include "netns.h"
#include "nm_mock.h"
#include "fakes/recording_components.h"
#include "hub/app/start_window_host.h"
#include "hub/app/worker_pool.h"
#include "hub/net/message_server.h"
#include "platform/quendra.h"
#include "server_harness.h"
#include "ui/settings/set_vap_wnd.h"
#include "ui/settings_host.h"
#include "ui/welcome_wnd.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>

using wifryn_test::NmMock;

namespace {

constexpr int kDisconnected = 30;

std::filesystem::path freshFolder()
{
    char pattern[] = "/tmp/qv-hosted-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? std::filesystem::path(made) : std::filesystem::path();
}

class HostedNetworkMock : public ::testing::Test {
protected:
    HostedNetworkMock() : config_(freshFolder())
    {
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }
    ~HostedNetworkMock() override
    {
        std::error_code ec;
        std::filesystem::remove_all(config_, ec);
    }
    void startMock()
    {
        ASSERT_EQ(mock_.start(), "");
        ASSERT_FALSE(mock_.addWifiDevice("mock_WiFi", "qvap0", kDisconnected).empty());
    }
    // The psk of the only connection at the mock, "" without one.
    std::string mockKey()
    {
        const auto connections = mock_.connections();
        if (connections.size() != 1)
            return "";
        GVariant* settings = mock_.settings(connections.front());
        std::string key = wifryn_test::settingString(settings, "802-11-wireless-security", "psk");
        g_variant_unref(settings);
        return key;
    }

    std::filesystem::path config_;
    NmMock mock_;
    HostedNetworkControl control_{QV_PROGRAM_DIR, [] { return std::string("A"); }};
};

}  // namespace

TEST(HostedNetworkRules, SsidFromTheServerName)
{
    struct Case {
        const char* name;
        const char* ssid;
    };
    const Case cases[] = {
        {"A", "Virtual_AP_65d"},
        {"", "Virtual_AP_0d"},
        {"AB", "Virtual_AP_2211d"},
        // UTF-8 C3 A9: both bytes count negative, -61 x 33 - 87 = -2100.
        {"\xC3\xA9", "Virtual_AP_4294965196d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hostedNetworkSsid(c.name), c.ssid) << c.name;
    // The widest hash (ten digits) still fits 22 characters.
    EXPECT_EQ(hostedNetworkSsid("\xC3\xA9").size(), 22u);
    for (const char* name : {"Meeting room 3", "会议室", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"})
        EXPECT_LE(hostedNetworkSsid(name).size(), 22u) << name;
}

TEST(HostedNetworkRules, UsableAddresses)
{
    struct Case {
        const char* address;
        bool usable;
    };
    const Case cases[] = {
        {"0.0.0.0", false}, {"169.254.10.1", false}, {"", false},        {"not an address", false},
        {"10.42.0.1", true}, {"192.168.137.1", true}, {"198.18.0.1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isUsableHostedAddress(c.address), c.usable) << c.address;
}

TEST_F(HostedNetworkMock, WithoutTheLibraryNothingReachesNetworkManager)
{
    startMock();
    HostedNetworkControl missing(config_.string(), [] { return std::string("A"); });
    std::string ssid;
    std::string key;
    EXPECT_FALSE(missing.openHostedNetwork(ssid, key));
    missing.closeHostedNetwork();
    EXPECT_EQ(missing.hostedNetworkAddress(), "");
    EXPECT_TRUE(mock_.connections().empty());
    EXPECT_TRUE(mock_.activeConnections().empty());
}

TEST_F(HostedNetworkMock, OpenWritesBackWhatTheLibraryUsedAndCloseStopsIt)
{
    startMock();
    std::string ssid;
    std::string key;
    ASSERT_TRUE(control_.openHostedNetwork(ssid, key));
    EXPECT_EQ(ssid, "Virtual_AP_65d");
    EXPECT_EQ(key, "90817263");  // the key setting's default
    EXPECT_EQ(mockKey(), key);
    EXPECT_EQ(mock_.activeConnections().size(), 1u);

    // Keys WPA cannot take (too short; too long for the buffer, never cut):
    // the library's own 8 characters come back.
    for (const std::string& given : {std::string("short"), std::string(70, 'k')}) {
        ASSERT_TRUE(profile::setString("SET", "VAP_KEY", given));
        ASSERT_TRUE(control_.openHostedNetwork(ssid, key));
        EXPECT_EQ(key.size(), 8u);
        EXPECT_EQ(mockKey(), key);
    }
    // The second open stopped the first.
    EXPECT_EQ(mock_.connections().size(), 1u);
    EXPECT_EQ(mock_.activeConnections().size(), 1u);

    control_.closeHostedNetwork();
    EXPECT_TRUE(mock_.activeConnections().empty());
    EXPECT_EQ(control_.hostedNetworkAddress(), "");  // no hotspot interface any more
}

TEST_F(HostedNetworkMock, NoNetworkManagerFailsTheOpen)
{
    ASSERT_EQ(mock_.start(NmMock::Mode::busOnly), "");
    std::string ssid;
    std::string key;
    EXPECT_FALSE(control_.openHostedNetwork(ssid, key));
}

TEST(HostedNetworkWaits, StopEndsWaitsNowAndLater)
{
    HostedNetworkControl control("/nonexistent", [] { return std::string(); });
    EXPECT_TRUE(control.waitUnlessStopping(1));
    control.stopWaits();
    EXPECT_FALSE(control.waitUnlessStopping(60000));  // returns at once
}

// The hosted adapter is the hotspot's interface at the mock ("qvap0"), here
// a veth end in a private namespace. A test address from 198.18.0.0/15
// stands in for the hosted network's own.
TEST_F(HostedNetworkMock, AddressOfTheHotspotInterfaceLastOneWins)
{
    NetNamespaces ns;
    std::string why;
    if (!ns.create(why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(ns.run(ns.serverNs(), "ip link add qvap0 type veth peer name qvap0p && ip link set qvap0 up && "
                                      "ip link set qvap0p up && ip addr add 169.254.10.1/16 dev qvap0"));
    startMock();
    std::string ssid;
    std::string key;
    ASSERT_TRUE(control_.openHostedNetwork(ssid, key));

    NetNamespaces::Enter inside(ns.serverNs());
    std::string address = control_.hostedNetworkAddress();
    EXPECT_EQ(address, "169.254.10.1");
    EXPECT_FALSE(isUsableHostedAddress(address));

    ASSERT_TRUE(ns.run(ns.serverNs(), "ip addr add 198.18.0.1/24 dev qvap0"));
    address = control_.hostedNetworkAddress();
    EXPECT_EQ(address, "198.18.0.1");
    EXPECT_TRUE(control_.isHostedNetworkAddress(ipv4("198.18.0.1")));
    EXPECT_FALSE(control_.isHostedNetworkAddress(ipv4("169.254.10.1")));

    // Down: the interface no longer counts.
    ASSERT_TRUE(ns.run(ns.serverNs(), "ip link set qvap0 down"));
    EXPECT_EQ(control_.hostedNetworkAddress(), "");
}

namespace {

// The page's host: pool jobs run at once on the calling thread.
class InlineHost : public SettingsHost {
public:
    explicit InlineHost(components::HostedNetwork& network) : network_(network) {}
    std::string serverName() override { return "A"; }
    void setServerName(const std::string&) override {}
    uint32_t boundAddress() override { return 0; }
    std::vector<uint32_t> localAddresses() override { return {}; }
    std::vector<uint32_t> clientAddresses() override { return {}; }
    void disconnectAll() override {}
    void restartProgram() override { ++restarts; }
    void applyCursor(int) override {}
    void postToPool(std::function<void()> job) override { job(); }
    bool askYesNo(QWidget*, const std::string&, const std::string&) override { return false; }
    bool shellOpen(const std::string&, const std::string&) override { return false; }
    components::HostedNetwork* hostedNetwork() override { return &network_; }
    int restarts = 0;

private:
    components::HostedNetwork& network_;
};

QApplication& application()
{
    static int argc = 1;
    static char name[] = "hosted_network_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's devices must not be torn down by exit handlers.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Clicks OK on the next modal box; counts the boxes.
void answerNextBox(std::atomic<int>& answered)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &answered] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        ++answered;
        box->button(QMessageBox::Ok)->click();
        poll->deleteLater();
    });
    poll->start(10);
}

}  // namespace

TEST_F(HostedNetworkMock, PageShowsTheKeyTheLibraryUsedAndClosesTheNetwork)
{
    application();
    HostedAddressWaits waits;
    waits.firstMs = waits.noneMs = waits.unusableMs = 0;
    InlineHost host(control_);
    SettingsConfig config;
    ASSERT_TRUE(profile::setString("SET", "VAP_KEY", "short"));

    // No NetworkManager on the bus: the box, and no text.
    ASSERT_EQ(mock_.start(NmMock::Mode::busOnly), "");
    {
        SetVAPWnd page(host, config, nullptr, waits);
        std::atomic<int> answered{0};
        answerNextBox(answered);
        page.control<QPushButton>(kSetVapOpen)->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(answered, 1);
        EXPECT_TRUE(page.control<QLabel>(kSetVapNetwork)->isHidden());
    }
    mock_.stop();

    startMock();
    SetVAPWnd page(host, config, nullptr, waits);
    page.control<QPushButton>(kSetVapOpen)->click();
    QCoreApplication::processEvents();
    auto* text = page.control<QLabel>(kSetVapNetwork);
    ASSERT_FALSE(text->isHidden());
    const std::string key = mockKey();
    ASSERT_EQ(key.size(), 8u);  // the library's fallback for "short"
    EXPECT_TRUE(text->text().contains(QString::fromStdString(key))) << text->text().toStdString();
    EXPECT_TRUE(text->text().contains("Virtual_AP_65d"));
    EXPECT_EQ(host.restarts, 0);  // the wait found no hosted address

    page.control<QPushButton>(kSetVapClose)->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(text->isHidden());
    EXPECT_TRUE(mock_.activeConnections().empty());
}

// The start window's path in the running program: no server (no other
// adapter), the link opens the hosted network, the timer's check starts the
// server on the hotspot interface's address, and a phone on that network is
// told it.
TEST_F(HostedNetworkMock, StartWindowMovesTheServerOntoTheHostedAddress)
{
    application();
    NetNamespaces ns;
    std::string why;
    if (!ns.create(why))
        GTEST_SKIP() << why;
    const std::string peerNs = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(ns.clientNs());
    ASSERT_TRUE(ns.run(ns.serverNs(), "ip link add qvap0 type veth peer name qvap0p netns " + peerNs +
                                          " && ip link set qvap0 up && ip addr add 198.18.0.1/24 dev qvap0"));
    ASSERT_TRUE(ns.run(ns.clientNs(), "ip link set qvap0p up && ip addr add 198.18.0.2/24 dev qvap0p"));
    startMock();

    // The UI thread lives in the room's namespace: the server's sockets and
    // the address lookup see only the hosted adapter.
    NetNamespaces::Enter inside(ns.serverNs());
    WorkerPool pool(2);
    CallLog log;
    fakes::SettingsDialog settings(log);
    {
        MessageServer server;
        StartWindowHost host(server, pool, settings,
                             [&](uint32_t address) { return server.start(address, kMessageServerPort); });
        WelcomeConfig config;
        config.programDir = QV_PROGRAM_DIR;
        config.hostedWaitPeriodMs = 30;
        config.hostedWaitDelayMs = 10;
        WelcomeWnd window(host, control_, config);
        window.grab();  // paints: measures the link
        const QRectF link = window.hostedNetworkLinkArea();
        ASSERT_FALSE(link.isEmpty());
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, link.center().toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(host.isServerRunning(), 10000);
        EXPECT_EQ(quendra::ip2string(host.boundAddress()), "198.18.0.1");
        EXPECT_TRUE(control_.isHostedNetworkAddress(host.boundAddress()));
        EXPECT_TRUE(window.notice().contains("Virtual_AP_65d"));

        TestClient phone(ns.clientNs(), "198.18.0.1");
        ASSERT_TRUE(phone.connected());
        const auto info = phone.next();
        ASSERT_TRUE(info.has_value());
        EXPECT_NE(info->className.find("MsgServerInfo"), std::string::npos);
        EXPECT_NE(info->message["ftpUrl"].asString().find("@198.18.0.1:"), std::string::npos)
            << info->message["ftpUrl"].asString();
        pool.waitIdle();
        host.detachServer();
    }
}
