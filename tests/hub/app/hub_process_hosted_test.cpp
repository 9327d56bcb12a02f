// The program restarted by the hosted Wi-Fi page: NET "bindIp" names the
// hosted adapter's address, which is not the first adapter, and the program
// serves phones there.
#include "hub_process_fixture.h"
#include "../../wait_until.h"

TEST_F(HubProcessTest, StoredHostedAddressIsBoundOverTheFirstAdapter)
{
    ASSERT_TRUE(ns_.addPair(1));
    ASSERT_TRUE(waitForAdapters(2));
    HubOptions options;
    options.profile += "[NET]\nbindIp=198.18.1.1\n";
    startHub(options);
    // The main window is published once start-up (and the server's start) is done.
    waitUntil([&] { return hub_.profileInt("SET", "MAINWND") != 0; }, std::chrono::seconds(30));
    ASSERT_NE(hub_.profileInt("SET", "MAINWND"), 0) << hub_.log();
    EXPECT_EQ(hub_.profileString("NET", "bindIp"), "198.18.1.1");
    TestClient phone(ns_.clientNs(), "198.18.1.1");
    ASSERT_TRUE(phone.connected());
    auto info = phone.next();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->className, fullName("MsgServerInfo"));
    EXPECT_NE(info->message["ftpUrl"].asString().find("@198.18.1.1:"), std::string::npos)
        << info->message["ftpUrl"].asString();
}
