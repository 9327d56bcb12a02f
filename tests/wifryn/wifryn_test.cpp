// The library against python3-dbusmock's NetworkManager on a private bus.
#include "nm_mock.h"
#include "wifryn/ssid_hash.h"
#include "wifryn/wifryn_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

using namespace wifryn_test;

namespace {

// Device state codes as NetworkManager numbers them. The mock device starts at 30 and
// QueryOffOnAndUnavailable later moves it to 20.
constexpr int kDisconnected = 30;
constexpr int kUnavailable = 20;
constexpr const char* kDeviceIface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kWifiIface = "org.freedesktop.NetworkManager.Device.Wireless";

// Writable copies of an SSID and a key, needed because OpenWirfyn takes plain char pointers and
// may write the values it used back into them. The arrays hold 32 and 63 bytes plus a terminator.
// strncpy stops one byte short of each array, so the last zero from the initialiser survives;
// longer input is cut silently, which is why the length table below fills its own arrays.
struct Buffers {
    char ssid[33] = {};
    char key[64] = {};
    Buffers(const std::string& s, const std::string& k) {
        std::strncpy(ssid, s.c_str(), sizeof ssid - 1);
        std::strncpy(key, k.c_str(), sizeof key - 1);
    }
};

// Googletest builds a new fixture object for each test, so a test gets its own mock and device
// path and has to call startMock itself.
class WifrynMock : public ::testing::Test {
protected:
    // The ASSERT macros return from the enclosing function without a value, so this helper has to
    // stay void. With withDevice false, device_ stays empty.
    void startMock(NmMock::Mode mode = NmMock::Mode::withNetworkManager, bool withDevice = true) {
        const std::string error = mock_.start(mode);
        ASSERT_EQ(error, "");
        if (withDevice) {
            device_ = mock_.addWifiDevice("mock_WiFi", "qvap0", kDisconnected);
            ASSERT_FALSE(device_.empty());
        }
    }
    // Settings of the only connection at the mock (owned), or null.
    GVariant* onlyConnectionSettings() {
        const auto connections = mock_.connections();
        // Zero connections and several connections both give null, so a non-null result also
        // proves that no second profile was left behind.
        if (connections.size() != 1) return nullptr;
        return mock_.settings(connections.front());
    }
    NmMock mock_;
    std::string device_;
};

// Walks the length limits from both sides: keys of 7, 8, 63 and 64 characters and SSIDs of 0, 32
// and 33 bytes. Each accepted case is checked in the caller's buffers and again in the profile
// stored at the mock.
TEST_F(WifrynMock, OpenTableOfSsidsAndKeys) {
    startMock();
    const std::string defaultSsid = GetDefaultSSID();
    ASSERT_TRUE(std::regex_match(defaultSsid, std::regex("KOVA_[0-9]{8}"))) << defaultSsid;

    struct Case {
        const char* name;
        std::string ssid, key;
        bool ok;
        std::string expectSsid;  // empty: as given
        bool fallbackKey;
    };
    const Case cases[] = {
        {"empty SSID takes the default", "", "abcdefgh", true, defaultSsid, false},
        {"key of 7 falls back", "room-7", "1234567", true, "", true},
        {"key of 64 falls back", "room-64", std::string(63, 'k') + "K", true, "", true},
        {"key of 8 kept", "room-8", "12345678", true, "", false},
        {"key of 63 kept", "room-63", std::string(63, 'q'), true, "", false},
        {"SSID of 32 bytes", std::string(32, 's'), "12345678", true, "", false},
        {"SSID of 33 bytes refused", std::string(33, 's'), "12345678", false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 33-byte SSID: the buffer needs room for it, as the caller's would.
        char ssid[64] = {};
        // memcpy copies no terminator; the zero-filled array supplies it. That is why key has 65
        // bytes: the longest case fills 64 of them.
        std::memcpy(ssid, c.ssid.data(), c.ssid.size());
        char key[65] = {};
        std::memcpy(key, c.key.data(), c.key.size());
        ASSERT_EQ(OpenWirfyn(ssid, key), c.ok ? 1 : 0) << WifrynLastError();
        if (!c.ok) {
            EXPECT_TRUE(mock_.connections().empty());
            EXPECT_STREQ(ssid, c.ssid.c_str());  // untouched
            continue;
        }
        const std::string used = c.expectSsid.empty() ? c.ssid : c.expectSsid;
        EXPECT_STREQ(ssid, used.c_str());
        if (c.fallbackKey) {
            // The length is settled first because the next check reads four characters from key. A
            // fallback key is eight digits, the first four taken from the hash of the SSID in use.
            // For "room-7" the hash wraps to 302213985, so the key starts with 3022; the other
            // four are only checked to be digits.
            ASSERT_EQ(std::strlen(key), 8u);
            EXPECT_EQ(std::string(key, 4), wifryn::hashDigits(used, 4));
            EXPECT_TRUE(std::regex_match(key, std::regex("[0-9]{8}")));
        } else {
            EXPECT_EQ(std::string(key), c.key);
        }
        GVariant* settings = onlyConnectionSettings();
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settingBytes(settings, "802-11-wireless", "ssid"), used);
        EXPECT_EQ(settingString(settings, "802-11-wireless-security", "psk"), std::string(key));
        g_variant_unref(settings);
        // Closing inside the loop keeps the cases independent: the next one expects exactly one
        // connection, and the refused SSID expects none.
        CloseWifryn();
        EXPECT_TRUE(mock_.connections().empty());
    }
    // Null is tested in one position at a time, with the valid key array filling the other
    // argument.
    char* none = nullptr;
    char key[64] = "12345678";
    EXPECT_EQ(OpenWirfyn(none, key), 0);
    EXPECT_EQ(OpenWirfyn(key, none), 0);
}

TEST_F(WifrynMock, HotspotSettingsRestartAndClose) {
    startMock();
    Buffers first("Meeting room", "secret-pass");
    ASSERT_EQ(OpenWirfyn(first.ssid, first.key), 1) << WifrynLastError();
    GVariant* settings = onlyConnectionSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settingString(settings, "connection", "id"), "Wifryn hotspot");
    EXPECT_EQ(settingString(settings, "connection", "type"), "802-11-wireless");
    EXPECT_EQ(settingString(settings, "connection", "interface-name"), "qvap0");
    // NetworkManager takes a missing autoconnect as true, so the profile has to say false
    // explicitly.
    EXPECT_FALSE(settingBool(settings, "connection", "autoconnect", true));
    EXPECT_EQ(settingString(settings, "802-11-wireless", "mode"), "ap");
    EXPECT_EQ(settingBytes(settings, "802-11-wireless", "ssid"), "Meeting room");
    EXPECT_EQ(settingString(settings, "802-11-wireless-security", "key-mgmt"), "wpa-psk");
    EXPECT_EQ(settingString(settings, "ipv4", "method"), "shared");
    EXPECT_EQ(settingString(settings, "ipv6", "method"), "ignore");
    g_variant_unref(settings);

    char iface[16] = {};
    EXPECT_EQ(GetWifrynInterface(iface, sizeof iface), 1) << WifrynLastError();
    EXPECT_STREQ(iface, "qvap0");
    // "qvap0" needs six bytes with its terminator, so three are too few, and the call has to
    // report 0 rather than succeed with a cut name.
    char small[3];
    EXPECT_EQ(GetWifrynInterface(small, sizeof small), 0);

    Buffers second("Meeting room 2", "secret-pass");
    // Opened again without a close in between: the new hotspot has to replace the first, leaving
    // one profile and one active connection, not two.
    ASSERT_EQ(OpenWirfyn(second.ssid, second.key), 1) << WifrynLastError();
    EXPECT_EQ(mock_.connections().size(), 1u);
    EXPECT_EQ(mock_.activeConnections().size(), 1u);

    CloseWifryn();
    EXPECT_TRUE(mock_.connections().empty());
    EXPECT_TRUE(mock_.activeConnections().empty());
    // The same buffer was large enough before, so the 0 here comes from the closed hotspot.
    EXPECT_EQ(GetWifrynInterface(iface, sizeof iface), 0);
}

enum class Missing { apCapability, wifiDevice, networkManager, bus };

// The names are indexed by enum value, so both lists must keep the same order. Googletest accepts
// only unique names of letters, digits and underscores here.
std::string missingName(const ::testing::TestParamInfo<Missing>& info) {
    static const char* const names[] = {"apCapability", "wifiDevice", "networkManager", "bus"};
    return names[static_cast<int>(info.param)];
}

class WifrynFailure : public WifrynMock, public ::testing::WithParamInterface<Missing> {};

// Each case takes away one thing the hotspot needs, then runs the same checks: a quick failure,
// the matching reason and an unchanged SSID buffer.
TEST_P(WifrynFailure, FailsAtOnceWithItsReason) {
    std::string reason;
    switch (GetParam()) {
    case Missing::apCapability:
        startMock();
        // Every capability but the access-point bit (0x40).
        ASSERT_TRUE(mock_.setProperty(device_, kWifiIface, "WirelessCapabilities", g_variant_new_uint32(0xBF)));
        reason = "device cannot be an access point";
        break;
    case Missing::wifiDevice:
        startMock(NmMock::Mode::withNetworkManager, false);
        reason = "no Wi-Fi device";
        break;
    case Missing::networkManager:
        startMock(NmMock::Mode::busOnly, false);
        reason = "NetworkManager is not running";
        break;
    case Missing::bus:
        // No mock is started here. The address must be set before the first library call, so that
        // the connection attempt goes to a socket that does not exist.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/wifryn-test-bus", 1);
        reason = "system bus unavailable: ";
        break;
    }
    Buffers b("Room", "12345678");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenWirfyn(b.ssid, b.key), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The limit shows that a missing service is noticed directly instead of by waiting for a D-Bus
    // call to time out.
    EXPECT_LT(elapsed, std::chrono::seconds(1));
    // Only the beginning is compared, since the bus case appends a detail after the colon. A
    // message shorter than the reason still fails.
    EXPECT_EQ(std::string(WifrynLastError()).substr(0, reason.size()), reason);
    EXPECT_STREQ(b.ssid, "Room");
    if (GetParam() == Missing::apCapability) {
        EXPECT_TRUE(mock_.connections().empty());
    } else {
        EXPECT_STREQ(GetDefaultSSID(), "");
    }
    if (GetParam() == Missing::networkManager || GetParam() == Missing::bus) {
        // Null means the state could not be determined, as opposed to the "enable":false text of a
        // hotspot that is merely off.
        EXPECT_EQ(QueryWifryn(), nullptr);
        wchar_t ssid[33], description[256];
        EXPECT_EQ(GetCurrentSSID(ssid, description), 0);
    }
}

// A new Missing value has to be added here, in missingName and in the switch. Tests appear as, for
// example, Missing/WifrynFailure.FailsAtOnceWithItsReason/bus.
INSTANTIATE_TEST_SUITE_P(Missing, WifrynFailure,
                         ::testing::Values(Missing::apCapability, Missing::wifiDevice, Missing::networkManager,
                                           Missing::bus),
                         missingName);

TEST_F(WifrynMock, QueryOffOnAndUnavailable) {
    startMock();
    const char* off = QueryWifryn();
    ASSERT_NE(off, nullptr) << WifrynLastError();
    EXPECT_STREQ(off, "{\"enable\":false}\n");

    Buffers b("Room Q", "12345678");
    ASSERT_EQ(OpenWirfyn(b.ssid, b.key), 1) << WifrynLastError();
    const auto actives = mock_.activeConnections();
    ASSERT_EQ(actives.size(), 1u);
    GVariant* settings = onlyConnectionSettings();
    // The uuid is copied into a string before the settings are released, because it is compared
    // after the unref.
    const std::string uuid = settingString(settings, "connection", "uuid");
    g_variant_unref(settings);
    const char* on = QueryWifryn();
    ASSERT_NE(on, nullptr) << WifrynLastError();
    EXPECT_EQ(std::string(on), "{\"enable\":true,\"guid\":\"" + uuid + "\",\"ssid\":\"Room Q\"}\n");

    // libnm takes the state from StateReason as well.
    ASSERT_TRUE(mock_.setProperty(device_, kDeviceIface, "State", g_variant_new_uint32(kUnavailable)));
    ASSERT_TRUE(mock_.setProperty(device_, kDeviceIface, "StateReason", g_variant_new("(uu)", kUnavailable, 0u)));
    EXPECT_EQ(QueryWifryn(), nullptr);
}

TEST_F(WifrynMock, CurrentSsidOfAStationButNotOfTheHotspot) {
    startMock();
    wchar_t ssid[33], description[256];
    EXPECT_EQ(GetCurrentSSID(ssid, description), 0);
    Buffers b("Hotspot", "12345678");
    ASSERT_EQ(OpenWirfyn(b.ssid, b.key), 1) << WifrynLastError();
    EXPECT_EQ(GetCurrentSSID(ssid, description), 0);  // the hotspot is not a station
    CloseWifryn();

    // The bytes E4 BD A0 are the UTF-8 form of U+4F60, so the check below also covers the
    // conversion to wide characters.
    ASSERT_FALSE(mock_.addStationConnection(device_, "Office \xE4\xBD\xA0").empty());
    ASSERT_EQ(GetCurrentSSID(ssid, description), 1) << WifrynLastError();
    EXPECT_EQ(std::wstring(ssid), L"Office \u4F60");
    EXPECT_EQ(std::wstring(description), L"qvap0");
    // The station is still connected, so the 0 is due to the null SSID pointer alone.
    EXPECT_EQ(GetCurrentSSID(nullptr, description), 0);
}

TEST_F(WifrynMock, DefaultSsidIsStable) {
    startMock();
    const std::string first = GetDefaultSSID();
    EXPECT_TRUE(std::regex_match(first, std::regex("KOVA_[0-9]{8}"))) << first;
    EXPECT_EQ(std::string(GetDefaultSSID()), first);
}

TEST_F(WifrynMock, TwoThreadsAlwaysGetWholeTexts) {
    startMock();
    const std::string ssid = GetDefaultSSID();
    ASSERT_FALSE(ssid.empty());
    constexpr int kCalls = 1000;
    // Each counter is written by one thread and read only after both joins, so neither needs to be
    // atomic. Counting also gives one result per thread instead of up to 1000 failure messages.
    int badQuery = 0, badSsid = 0;
    std::thread query([&] {
        for (int i = 0; i < kCalls; ++i) {
            const char* text = QueryWifryn();
            if (!text || std::strcmp(text, "{\"enable\":false}\n") != 0) ++badQuery;
        }
    });
    std::thread name([&] {
        for (int i = 0; i < kCalls; ++i) {
            const char* text = GetDefaultSSID();
            if (ssid != text) ++badSsid;
        }
    });
    query.join();
    name.join();
    EXPECT_EQ(badQuery, 0);
    EXPECT_EQ(badSsid, 0);
}

}  // namespace
