// Connections that leave while a file begin of theirs is still being
// dispatched: the real message server in network namespaces, its events
// going to the dispatcher as the application hands them over. What a
// connection held must be gone with it, and nothing it sent may be
// dispatched after the dispatcher was told that it is gone.
#include "hub/components/hub_components.h"
#include "hub/components/null_components.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/client_dispatcher.h"
#include "hub/net/message_server.h"
#include "netns.h"
#include "platform/logger.h"
#include "server_harness.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kClients = 10;
constexpr int64_t kLateFileId = 3;

size_t openDescriptors()
{
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The application's hand-over of the server's events, which counts what
// was dispatched after the removal and removals during a dispatch.
class DispatchingListener final : public ServerEventListener {
public:
    DispatchingListener(ActionHandler& handler, DispatchTargets& targets, MessageServer& server)
        : handler_(handler), targets_(targets), server_(server)
    {
    }
    void onConnected(ClientId client, uint32_t peerAddress, bool) override
    {
        clientConnected(handler_, client, peerAddress);
        std::lock_guard<std::mutex> lock(mutex_);
        connected_.insert(client);
    }
    void onMessage(ClientId client, const ClientMessage& m) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            late_ += gone_.count(client);
            ++dispatching_[client];
        }
        // The last begin is held until the server has taken the connection
        // out of its list: the removal is under way while it is dispatched.
        if (m.message["fileId"].asInt64() == kLateFileId)
            waitUntil([&] { return !server_.isRegisteredClient(client); }, std::chrono::seconds(30));
        dispatchClientMessage(m.className, m.message, m.payload, m.payloadLength, client, handler_, targets_);
        std::lock_guard<std::mutex> lock(mutex_);
        --dispatching_[client];
    }
    void onRemoved(ClientId client, bool) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            midDispatch_ += dispatching_[client] > 0 ? 1 : 0;
            gone_.insert(client);
        }
        clientRemoved(handler_, targets_, client);
    }
    size_t connected()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return connected_.size();
    }
    size_t gone()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return gone_.size();
    }
    int late()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return late_;
    }
    int midDispatch()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return midDispatch_;
    }

private:
    ActionHandler& handler_;
    DispatchTargets& targets_;
    MessageServer& server_;
    std::mutex mutex_;
    std::set<ClientId> connected_, gone_;
    std::map<ClientId, int> dispatching_;
    int late_ = 0;
    int midDispatch_ = 0;
};

Json::Value begin(int64_t id)
{
    Json::Value m(Json::objectValue);
    m["action"] = 1;
    m["fileId"] = static_cast<Json::Int64>(id);
    m["fileName"] = "f" + std::to_string(id) + ".bin";
    m["fileSize"] = 100;
    return m;
}

TEST(ClientsLeaving, LeaveNothingOfTheirFilesBehind)
{
    NetNamespaces ns;
    std::string why;
    if (!ns.create(why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(ns.addPair(0));
    ASSERT_TRUE(waitForServerAdapters(ns, 1));
    const fs::path root = fs::temp_directory_path() / ("qv-leaving-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    Logger logger(root / "hub.log", true);
    setAppLogger(&logger);
    {
        auto encoder = components::makeNullScreenEncodeService();
        auto recorder = components::makeNullRecorder();
        auto audio = components::makeNullClientAudioPlayer();
        ActionHandler handler(*encoder, *recorder, *audio);
        MessageServer server;
        DispatchTargets targets;
        targets.server = &server;
        targets.documentsFolder = [&] { return root.string(); };
        DispatchingListener listener(handler, targets, server);
        server.setListener(&listener);
        uint32_t address = 0;
        ASSERT_TRUE(startIn(ns, server, address));
        const size_t descriptors = openDescriptors();

        std::vector<std::unique_ptr<TestClient>> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(std::make_unique<TestClient>(ns.clientNs(), "198.18.0.1"));
            ASSERT_TRUE(clients.back()->connected());
            ASSERT_TRUE(clients.back()->next());  // "MsgServerInfo"
            Json::Value info(Json::objectValue);
            info["uniqueId"] = "LEAVER" + std::to_string(i);
            info["admin"] = false;
            ASSERT_TRUE(clients.back()->sendClientInfo(info));
        }
        ASSERT_TRUE(waitUntil([&] { return listener.connected() == size_t(kClients); }, std::chrono::seconds(30)));
        for (auto& client : clients)
            for (int64_t id = 1; id <= kLateFileId; ++id)
                ASSERT_TRUE(client->send(std::string(kMessageClassPrefix) + "MsgFile", begin(id)));
        // Each leaves with a reset: the server's next write to it fails.
        for (auto& client : clients) {
            const linger abort{1, 0};
            setsockopt(client->fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            client.reset();
        }
        ASSERT_TRUE(waitUntil([&] { return listener.gone() == size_t(kClients); }, std::chrono::seconds(30)));
        EXPECT_EQ(listener.late(), 0) << "messages dispatched after their connection was reported gone";
        EXPECT_EQ(listener.midDispatch(), 0) << "connections reported gone while a message of theirs was dispatched";
        {
            MyMutexLocker lock(handler.fileLock);
            EXPECT_TRUE(handler.fileReceives.empty());
            EXPECT_TRUE(handler.connections.empty());
        }
        EXPECT_EQ(openDescriptors(), descriptors);
        EXPECT_TRUE(fs::is_empty(root / "Recv"));
        server.stop();
    }
    setAppLogger(nullptr);
    fs::remove_all(root);
}

}  // namespace
