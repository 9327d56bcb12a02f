// What the start window reaches in the program: the server's state, the
// settings dialog, and disconnects that run on the worker pool and are
// dropped once the server is detached for shutdown.
#include "fakes/recording_components.h"
#include "hub/app/start_window_host.h"
#include "hub/app/worker_pool.h"
#include "hub/net/message_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

TEST(StartWindowHost, ReportsTheServerAndOpensSettings)
{
    MessageServer server;
    WorkerPool pool(1);
    CallLog log;
    fakes::SettingsDialog settings(log);
    std::vector<uint32_t> starts;
    StartWindowHost host(server, pool, settings, [&](uint32_t address) {
        starts.push_back(address);
        return false;
    });
    EXPECT_FALSE(host.isServerRunning());
    EXPECT_EQ(host.boundAddress(), 0u);
    EXPECT_FALSE(host.startMessageServer(0x0100000Au));
    EXPECT_EQ(starts, std::vector<uint32_t>{0x0100000Au});
    server.setServerName("Lab 2");  // as the settings page does while the program runs
    EXPECT_EQ(host.serverName(), "Lab 2");
    host.openSettings();
    ASSERT_EQ(log.calls().size(), 1u);
    EXPECT_EQ(log.calls()[0].text, "SetWnd.open");
}

TEST(StartWindowHost, QueuedDisconnectAfterDetachTouchesNoServer)
{
    WorkerPool pool(1);
    CallLog log;
    fakes::SettingsDialog settings(log);
    // The only worker is held until the server is gone.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    pool.post([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return release; });
    });
    auto server = std::make_unique<MessageServer>();
    StartWindowHost host(*server, pool, settings, nullptr);
    host.disconnectAll();  // returns at once: the job waits behind the held worker
    host.detachServer();
    server.reset();
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    pool.waitIdle();
    EXPECT_FALSE(host.startMessageServer(0));  // no start routine given
}

}  // namespace
