// The running program with the real server on a veth adapter in a network
// namespace, driven by scripted clients and the outside-message sender: what
// clients joining and leaving do, the restart when the adapter goes away,
// and which outside messages get in.
#include "hub_process_fixture.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The start window stays hidden unless something asks for it.
const char* kRoomProfile = "[DBG]\non=1\nfile=1\n[SET]\nAUTO_HIDE=1\n";

HubOptions roomWithWhiteboard()
{
    HubOptions options;
    options.profile = kRoomProfile;
    options.whiteboardLibrary = CRAYVO_COMPLETE;
    return options;
}

// A message object as text, without the frame's own "dataLength": the
// reader keeps non-negative integers unsigned, which Json::Value's own
// comparison tells apart from the signed ones.
std::string jsonText(Json::Value v)
{
    if (v.isObject())
        v.removeMember("dataLength");
    return v.toStyledString();
}

std::string stateMessage(int state)
{
    Json::Value m(Json::objectValue);
    m["state"] = state;
    return jsonText(m);
}

int post(const std::vector<std::string>& args) { return HubProcess::post(QV_POST_TOOL, args); }

}  // namespace

TEST_F(HubProcessTest, FirstStartWritesTheBoundAddressAndTheDocumentsFolder)
{
    startHub();
    EXPECT_EQ(hub_.profileString("NET", "bindIp"), "198.18.0.1");
    const fs::path documents = hub_.root() / "home/Documents/Lumivex";
    EXPECT_EQ(hub_.profileString("SET", "DOC_DIR"), documents.string());
    for (const char* sub : {"Record", "Snapshot", "Recv"})
        EXPECT_TRUE(fs::is_directory(documents / sub)) << sub;
}

TEST_F(HubProcessTest, ControllingClientLeavingResetsTheRoom)
{
    startHub(roomWithWhiteboard());
    ASSERT_TRUE(hub_.waitForLog("whiteboard bound", 0));

    std::vector<ReceivedFrame> states;
    auto controller = registered(true, "C", &states);
    ASSERT_EQ(states.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(states[i].className, fullName(stateClasses()[i]));
        EXPECT_EQ(jsonText(states[i].message), stateMessage(0)) << stateClasses()[i];
    }
    Json::Value photos(Json::objectValue);
    photos["action"] = 2;
    photos["isOpened"] = false;
    EXPECT_EQ(states[4].className, fullName("MsgPhotos"));
    EXPECT_EQ(jsonText(states[4].message), jsonText(photos));

    // The board state follows the library: once open, the next newcomer's
    // broadcast says so.
    Json::Value open(Json::objectValue);
    open["action"] = 1;
    ASSERT_TRUE(controller->send(fullName("MsgDrawingBoard"), open));
    ASSERT_TRUE(waitUntil([&] { return hub_.whiteboardCalls().find("openCrayvo") != std::string::npos; }, 30s));
    auto viewer = registered(false, "V");
    states.clear();
    readStates(*controller, states);
    ASSERT_EQ(states.size(), 5u);
    EXPECT_EQ(jsonText(states[0].message), stateMessage(1));

    controller.reset();
    EXPECT_TRUE(hub_.waitForLog("client disconnected"));
    EXPECT_TRUE(hub_.waitForLog("applyCursor 8"));
    EXPECT_TRUE(waitUntil([&] {
        const std::string calls = hub_.whiteboardCalls();
        return calls.find("clearCrayvo", calls.find("openCrayvo")) != std::string::npos;
    }, 30s)) << hub_.whiteboardCalls();
}

TEST_F(HubProcessTest, ViewerWithLiveVideoLeavingKeepsTheRoom)
{
    startHub(roomWithWhiteboard());
    auto controller = registered(true, "C");
    auto viewer = registered(false, "V");
    Json::Value live(Json::objectValue);
    live["width"] = 1280;
    live["height"] = 720;
    ASSERT_TRUE(viewer->send(fullName("MsgLiveOpen"), live));
    ASSERT_TRUE(hub_.waitForLog("live video opened (1280x720)")) << hub_.log();

    viewer.reset();
    EXPECT_TRUE(hub_.waitForLog("player cleared")) << "the live video's sender left";
    // A round trip through the UI thread: whatever the removal posted has
    // run, and the controller is still connected.
    EXPECT_EQ(post({"reset-edit-text"}), 0);
    EXPECT_TRUE(nextOf(*controller, "MsgEditText"));
    EXPECT_EQ(hub_.countInLog("client disconnected"), 0u);
    EXPECT_EQ(hub_.countInLog("applyCursor 8"), 0u);
    EXPECT_EQ(hub_.whiteboardCalls().find("clearCrayvo"), std::string::npos) << hub_.whiteboardCalls();
}

TEST_F(HubProcessTest, AdapterGoingAwayRestartsTheProgramOnAnAddressThatExists)
{
    ASSERT_TRUE(ns_.addPair(1));
    ASSERT_TRUE(waitForAdapters(2));
    startHub();
    ASSERT_EQ(hub_.profileString("NET", "bindIp"), "198.18.0.1");  // the first adapter
    ASSERT_TRUE(ns_.run(ns_.serverNs(), "ip link del v0"));
    // The address check runs every 10 s.
    EXPECT_TRUE(hub_.waitForLog("bound address 198.18.0.1 is gone: restarting")) << hub_.log();
    EXPECT_TRUE(hub_.waitForLog("Quorvane3 starting", 30000, 2)) << hub_.log();
    // The same process came back after a complete shutdown...
    EXPECT_FALSE(hub_.process()->waitFor(0));
    const std::string log = hub_.log();
    const size_t gone = log.find("is gone: restarting");
    const size_t down = log.find("threadpool freed", gone);
    const size_t again = log.find("Quorvane3 starting", log.find("Quorvane3 starting") + 1);
    EXPECT_LT(gone, down);
    EXPECT_LT(down, again);
    // ...and serves clients on the adapter that is left.
    EXPECT_TRUE(waitUntil([&] { return hub_.profileString("NET", "bindIp") == "198.18.1.1"; }, 30s))
        << hub_.profileString("NET", "bindIp");
    EXPECT_TRUE(waitUntil([&] { return hub_.profileInt("SET", "MAINWND") != 0; }, 30s));
    TestClient client(ns_.clientNs(), "198.18.1.1");
    ASSERT_TRUE(client.connected());
    auto info = client.next();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->className, fullName("MsgServerInfo"));
}

TEST_F(HubProcessTest, TakenMessagePortIsReportedAndRetriedUntilFree)
{
    // Another program holds the message port on the hub's address.
    int holder;
    {
        NetNamespaces::Enter inside(ns_.serverNs());
        holder = socket(AF_INET, SOCK_STREAM, 0);
    }
    ASSERT_GE(holder, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kMessageServerPort);
    a.sin_addr.s_addr = ipv4("198.18.0.1");
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    startHub();
    EXPECT_TRUE(hub_.waitForLog("message server: cannot start on port 37373: TCP 198.18.0.1:37373: "
                                "Address already in use; retrying every 10 s",
                                5000))
        << hub_.log();
    close(holder);
    // The address-check timer (10 s) starts it once the port is free.
    EXPECT_TRUE(hub_.waitForLog("message server: started on port 37373 after all")) << hub_.log();
    EXPECT_EQ(hub_.profileString("NET", "bindIp"), "198.18.0.1");
    auto viewer = registered(false, "V");
    EXPECT_FALSE(hub_.process()->waitFor(0)) << "the program kept running";
}

TEST_F(HubProcessTest, OutsideProgramsReachOnlyTheListedMessages)
{
    startHub(roomWithWhiteboard());
    auto controller = registered(true, "C");
    // The program listens: a listed message gets in (so that the refusals
    // below are its own, not of a window nobody serves yet).
    ASSERT_EQ(post({"reset-edit-text"}), 0);
    ASSERT_TRUE(nextOf(*controller, "MsgEditText"));
    // Messages the program handles but only its own threads may post.
    struct Case {
        std::vector<std::string> args;
        const char* wouldDo;
    };
    const Case refused[] = {
        {{"1159", "0", "0"}, "show the start window"},
        {{"1159", "2", "5"}, "broadcast the five states"},
        {{"1364", "1", "1"}, "open the whiteboard"},
        {{"1364", "2", "0"}, "clear the whiteboard"},
        {{"1364", "3", "7"}, "broadcast a whiteboard state"},
        {{"1152", "0", "0"}, "close the whiteboard"},
        {{"1154", "1", "0"}, "show the overlay"},
        {{"1144", "0", "0"}, "run a call on the UI thread"},
    };
    for (const Case& c : refused)
        EXPECT_EQ(post(c.args), 1) << c.args[0] << " would " << c.wouldDo;
    // A listed message still gets in, and is the next thing the controller hears.
    EXPECT_EQ(post({"reset-edit-text"}), 0);
    auto first = controller->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->className, fullName("MsgEditText"));
    EXPECT_EQ(first->message["content"], Json::Value(""));
    EXPECT_EQ(hub_.whiteboardCalls(), "setOwner\n");
}
