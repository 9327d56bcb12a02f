// Sound servers that are missing, never answer or go away mid-capture. Each
// test points PULSE_SERVER at a server of its own; the test server is not
// touched.
#include "../wait_until.h"
#include "audio_capture_test_support.h"
#include "media/dsound_player.h"
#include "media/sound_server_latency.h"
#include "platform/logger.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

// PULSE_SERVER for the test's lifetime, and the log in a file of its own.
class ServerTest : public ::testing::Test {
protected:
    // The logger is installed here, before a test body makes its first call, so that the messages
    // log() looks for end up in the test's own file.
    void SetUp() override
    {
        // Copied into a string, since the tests' setenv calls may invalidate what getenv points
        // to.
        if (const char* old = std::getenv("PULSE_SERVER"))
            saved_ = old;
        logger_ = std::make_unique<Logger>(folder_.file("log.txt"), true);
        setAppLogger(logger_.get());
    }
    void TearDown() override
    {
        // The app logger is cleared while logger_ still exists; the fixture's members are
        // destroyed only after TearDown.
        setAppLogger(nullptr);
        // A variable that was unset before is unset again, not left as an empty string.
        if (saved_)
            setenv("PULSE_SERVER", saved_->c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }
    // Opens the file anew on each call, so a call sees what had reached the file by then.
    std::string log()
    {
        std::ifstream in(folder_.file("log.txt"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Looks for `line` anywhere in the log, so text written before the call counts too. A test
    // that waits for the same message twice would be satisfied by the first one.
    bool waitForLog(const std::string& line, double seconds)
    {
        // Each look reads the whole log.
        return waitUntil([&] { return log().find(line) != std::string::npos; },
                         std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds)),
                         std::chrono::milliseconds(20));
    }

    // Declared before logger_, so it is destroyed after it: the log is closed before its folder
    // goes.
    TempFolder folder_;

private:
    std::optional<std::string> saved_;
    std::unique_ptr<Logger> logger_;
};

// A socket that takes connections into its backlog and never answers.
int silentServer(const std::string& path)
{
    // Nothing accepts on this socket. The kernel completes a client's connect from the backlog, so
    // the client gets past connecting and then waits for a reply that never comes. The caller
    // closes the descriptor; -1 means that the socket could not be set up.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0)
        return -1;
    return fd;
}

TEST_F(ServerTest, NoServerGivesNothingWithinTheTimeOut)
{
    int silent = silentServer(folder_.file("silent"));
    ASSERT_GE(silent, 0);
    // Two ways to have no server: with the missing path the connect fails at once, with the silent
    // one it succeeds and only the time-out ends the wait.
    for (const std::string& server : {folder_.file("missing"), folder_.file("silent")}) {
        SCOPED_TRACE(server);
        setenv("PULSE_SERVER", ("unix:" + server).c_str(), 1);
        // The stale entry shows that a failed listing empties the vector and does not leave the
        // old devices in it.
        std::vector<AudioDeviceInfo> devices {AudioDeviceInfo {L"stale", "stale"}};
        auto began = Clock::now();
        EXPECT_EQ(AudioInputInterface::listDevices(devices), 0);
        EXPECT_TRUE(devices.empty());
        // With no server to ask the answer is 0, not the 10 that a source without a form-factor
        // property gets.
        EXPECT_EQ(getCaptureFormFactor("qv_null.monitor"), 0);
        AudioInputInterface input;
        int rate = 44100, channels = 2, bits = 16;
        EXPECT_FALSE(input.open(AudioDeviceInfo {L"Loopback", "", AudioSourceKind::loopback}, rate, channels, bits));
        // Three calls of at most 2 s each: no hang.
        EXPECT_LT(Clock::now() - began, std::chrono::seconds(9));
    }
    // Kept open until both servers have been tried; the log is then checked for one message from
    // each way of failing.
    close(silent);
    EXPECT_NE(log().find("audio capture: no sound server"), std::string::npos) << log();
    EXPECT_NE(log().find("did not answer within 2000 ms"), std::string::npos) << log();
}

// A private sound server with one null sink, killed by the test.
class PrivateServer {
public:
    // Starts the server and returns once its socket file exists, or after 30 s without it. The
    // wait's result is not kept, so callers check running() before they connect.
    explicit PrivateServer(const std::filesystem::path& folder) : socket_((folder / "native").string())
    {
        std::filesystem::create_directories(folder / "run");
        SpawnRequest request;
        // Run through env so that HOME and XDG_RUNTIME_DIR change for the child only and the
        // server keeps its files under `folder`.
        request.program = "env";
        request.searchPath = true;
        // -n skips the default startup script, so the server has just the two modules given with
        // -L. The idle time of -1 keeps it from exiting while no client is connected, as between
        // two steps of a test.
        request.arguments = {"HOME=" + folder.string(), "XDG_RUNTIME_DIR=" + (folder / "run").string(),
                             "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                             "--disable-shm=yes", "--log-level=error", "-L",
                             "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1", "-L",
                             "module-null-sink sink_name=private_null"};
        process_ = spawnProcess(request);
        waitUntil([&] { return std::filesystem::exists(socket_); }, std::chrono::seconds(30));
    }
    ~PrivateServer() { kill(); }
    // Killed and started again on the same socket, as a restart of the
    // desktop's sound server.
    void restart(const std::filesystem::path& folder)
    {
        // `folder` has to be the one given to the constructor, since the socket's path is made
        // from it and clients look for the server at the old address.
        kill();
        // A killed server leaves its socket file behind. Were it still there, the constructor's
        // wait would end at once on the old file, before the new server listens.
        std::filesystem::remove(socket_);
        *this = PrivateServer(folder);
    }
    // Moving takes the process handle along and leaves the source's null, so the temporary in
    // restart() kills nothing when it is destroyed.
    PrivateServer(PrivateServer&&) = default;
    PrivateServer& operator=(PrivateServer&&) = default;
    // Both parts matter: after kill() the socket file may remain but process_ is null, and after a
    // start that timed out the handle is there without a socket.
    bool running() const { return process_ && std::filesystem::exists(socket_); }
    std::string address() const { return "unix:" + socket_; }
    void kill()
    {
        // Does nothing when there is no process, so the destructor may follow an explicit kill().
        // SIGKILL gives the server no chance to close its connections in order, and the wait makes
        // sure that it is gone on return.
        if (process_) {
            process_->signal(SIGKILL);
            process_->waitFor(kInfiniteWait);
            process_.reset();
        }
    }

private:
    std::string socket_;
    std::unique_ptr<ProcessHandle> process_;
};

// Playback source for the output tests: hands out silence and counts how often it is asked. The
// counter is atomic because the test reads it while the output is pulling.
struct PullCounter {
    std::atomic<int> pulls{0};
    static void pull(uint8_t* data, int bytes, void* user)
    {
        std::memset(data, 0, size_t(bytes));
        static_cast<PullCounter*>(user)->pulls.fetch_add(1);
    }
    // Strictly more than `count`: waitBeyond(5, 30) returns true at the sixth pull.
    bool waitBeyond(int count, double seconds)
    {
        return waitUntil([&] { return pulls.load() > count; },
                         std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds)));
    }
};

// Opens and starts `output` through SDL's PulseAudio driver on `server`,
// pulling `frames` a half into `counter`.
bool startOutput(const PrivateServer& server, DSoundPlayer& output, PullCounter& counter, int frames)
{
    if (!server.running())
        return false;
    // Both variables have to be set before open(), which is where the output connects. The fixture
    // puts back PULSE_SERVER only; the tests unset SDL_AUDIODRIVER themselves.
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    if (!output.open(&counter, nullptr, &PullCounter::pull, frames))
        return false;
    output.start();
    return true;
}

TEST_F(ServerTest, ASoundOutputComesBackAfterTheServerRestarts)
{
    const std::filesystem::path folder = folder_.path() / "pulse";
    PrivateServer server(folder);
    PullCounter counter;
    DSoundPlayer output;
    ASSERT_TRUE(startOutput(server, output, counter, 2048));
    // The sound must be flowing before the restart, so that what gets lost is a working stream and
    // not one still starting.
    ASSERT_TRUE(counter.waitBeyond(5, 30));

    server.restart(folder);
    ASSERT_TRUE(server.running());
    EXPECT_TRUE(waitForLog("the sound device was lost", 30)) << log();
    EXPECT_TRUE(waitForLog("the sound device is back", 30)) << log();
    // One restart makes one reopening; a higher count would mean that the device was lost again
    // after it came back.
    EXPECT_EQ(output.reopenedDevices(), 1);
    // The count is read after the device is back, so pulls from before the restart cannot satisfy
    // the wait.
    EXPECT_TRUE(counter.waitBeyond(counter.pulls.load() + 5, 30)) << "the pulls resume";
    output.close();
    unsetenv("SDL_AUDIODRIVER");
}

TEST_F(ServerTest, ThePlaybackStreamsLatencyComesFromTheServer)
{
    PrivateServer server(folder_.path() / "pulse");
    PullCounter counter;
    DSoundPlayer output;
    ASSERT_TRUE(startOutput(server, output, counter, 4096));
    // Length of one half in microseconds: 4096 frames at 44100 Hz are 92879.
    const int64_t halfUs = 4096 * int64_t(1000000) / 44100;
    constexpr int64_t kUnanswered = 7777777; // no answer can give it
    SoundServerLatency latency;
    latency.start(kUnanswered, halfUs);
    // The result is not looked at here; the assertion below fails if fewer than two answers came
    // in 10 s.
    waitUntil([&] { return latency.answers() >= 2; }, std::chrono::seconds(10));
    ASSERT_GE(latency.answers(), 2u);
    // The server's figure less the half that SDL counts itself.
    EXPECT_NE(latency.holdUs(), kUnanswered);
    // A hold below zero is valid: a server latency of 0 less the half gives -92879.
    EXPECT_GE(latency.holdUs(), -halfUs);
    EXPECT_LE(latency.holdUs(), SoundServerLatency::kMaxLatencyUs - halfUs);

    // Without a stream of ours the server has nothing to say.
    output.close();
    // The latency reader is stopped only after this, as it has to ask once more to find the stream
    // gone.
    EXPECT_TRUE(waitForLog("reports no latency for our stream", 30)) << log();
    latency.stop();
    unsetenv("SDL_AUDIODRIVER");
}

TEST_F(ServerTest, ServerGoneMidCaptureIsConnectedAgainWhenItIsBack)
{
    const std::filesystem::path folder = folder_.path() / "pulse";
    PrivateServer server(folder);
    ASSERT_TRUE(server.running());
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    auto loopback = listedSource(AudioSourceKind::loopback);
    ASSERT_TRUE(loopback);
    // The null sink is the private server's only sink and so its default, which makes its monitor
    // the loopback source.
    EXPECT_EQ(loopback->sourceName, "private_null.monitor");

    RecordedPcm pcm;
    AudioInputInterface input;
    input.setCallback(RecordedPcm::collect, &pcm);
    int rate = 44100, channels = 2, bits = 16;
    ASSERT_TRUE(input.open(*loopback, rate, channels, bits));
    ASSERT_TRUE(input.start());
    ASSERT_TRUE(pcm.waitForBlocks(3));

    server.kill();
    EXPECT_TRUE(waitForLog("audio capture lost: ", 30)) << log();
    // A new open() fails straight away without a server, while the capture that was already
    // running keeps trying to connect.
    AudioInputInterface other;
    EXPECT_FALSE(other.open(*loopback, rate, channels, bits)); // no server for now
    // Taken after the loss was logged, so the three further blocks awaited below come from the
    // restarted server.
    const size_t whileGone = pcm.blocks();
    server.restart(folder);
    ASSERT_TRUE(server.running());
    EXPECT_TRUE(waitForLog("audio capture is back", 30)) << log();
    EXPECT_TRUE(pcm.waitForBlocks(whileGone + 3)) << "blocks arrive again";
    // The capture is connected again here, so stop() has no connect attempt to wait for and gets a
    // tighter limit than in the next test.
    const auto stopping = Clock::now();
    input.stop();
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(1));
}

TEST_F(ServerTest, StopEndsTheWaitForAServerThatDoesNotComeBack)
{
    PrivateServer server(folder_.path() / "pulse");
    ASSERT_TRUE(server.running());
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    auto loopback = listedSource(AudioSourceKind::loopback);
    ASSERT_TRUE(loopback);
    AudioInputInterface input;
    int rate = 44100, channels = 2, bits = 16;
    ASSERT_TRUE(input.open(*loopback, rate, channels, bits));
    ASSERT_TRUE(input.start());
    // Never restarted, so stop() finds the capture between or inside attempts to connect. An
    // attempt may take up to 2 s, hence the limit of 3 s.
    server.kill();
    EXPECT_TRUE(waitForLog("audio capture lost: ", 30)) << log();
    const auto stopping = Clock::now();
    input.stop();
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(3)); // at most one connect attempt's budget
}

}  // namespace
