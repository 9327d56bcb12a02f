// The capturer on a scripted grabber with test-named objects: what each tick
// copies and announces, rate changes, and recovery of a mutex whose holder died.
#include "capture/common/framed_packet.h"
#include "capture/common/shared_object.h"
#include "capture/vrixwin10impl/win10_vrix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Status = DesktopGrabber::Status;

CaptureLinkNames testNames()
{
    static std::atomic<int> n{0};
    const std::string base = "/qvtest." + std::to_string(::getpid()) + ".cap" + std::to_string(n++);
    return {base + ".frames", base + ".mutex", 0};
}

uint8_t pattern(int64_t offset, int seed) { return static_cast<uint8_t>(offset * 13 + seed); }

// One log shared by the grabber and the announcement sink, in tick order.
struct TickLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;

    void add(std::string line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(std::move(line));
        changed.notify_all();
    }
    bool waitSize(size_t n, int timeoutMs = 30000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lines.size() >= n; });
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

// Plays a script of grab results; at its end there is "no display" (open
// fails), so the capturer goes quiet. More steps can be appended later.
class ScriptedGrabber : public DesktopGrabber {
public:
    struct Step {
        Status status;
        int width = 0, height = 0, seed = 0;
    };
    explicit ScriptedGrabber(TickLog& log) : log_(log) {}

    void append(std::vector<Step> steps)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        script_.insert(script_.end(), steps.begin(), steps.end());
    }
    bool open() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = next_ < script_.size();
        return open_;
    }
    bool isOpen() const override { return open_; }
    void close() override { open_ = false; }
    Status acquireNextFrame(int waitMs, GrabbedImage& image) override
    {
        Step step;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (next_ >= script_.size())
                return Status::failed;
            step = script_[next_++];
        }
        log_.add("grab " + std::to_string(waitMs));
        if (step.status == Status::image) {
            const int linesize = step.width * 4;
            pixels_.assign(static_cast<size_t>(linesize) * step.height, 0);
            // Only an image that fits the frame memory is copied and read
            // back; a larger one's 59 MB, filled byte by byte, took a
            // loaded machine's unoptimised test code past the wait.
            if (static_cast<int64_t>(pixels_.size()) <= kFrameMemoryBytes)
                for (size_t i = 0; i < pixels_.size(); ++i)
                    pixels_[i] = pattern(static_cast<int64_t>(i), step.seed);
            image = {step.width, step.height, linesize, pixels_.data()};
        }
        return step.status;
    }

private:
    TickLog& log_;
    std::mutex mutex_;
    std::vector<Step> script_;
    size_t next_ = 0;
    std::atomic<bool> open_{false};
    std::vector<uint8_t> pixels_;
};

// Logs each announcement with the frame memory's content at that moment:
// "w h ls seed" where seed is the pattern the memory holds over the
// announced size (or "-" when it holds none, "empty" for all zero).
class RecordingSink : public AnnouncementSink {
public:
    RecordingSink(TickLog& log, const CaptureLinkNames& names) : log_(log), names_(names) {}

    void broadcast(std::shared_ptr<MyBuffer> packet) override
    {
        if (!view_.data()) {
            ShmError error;
            memory_ = ShmObject::open(names_.frameMemory, false, kFrameMemoryBytes, error);
            view_.map(memory_, kFrameMemoryBytes, false);
        }
        const uint32_t headerLength = readFrameWord(packet->getBuffer() + 4);
        Json::Value header;
        parseJsonText(packet->getBuffer() + 8, headerLength, header);
        const Json::Value& m = header["msg"];
        const int w = m["width"].asInt(), h = m["height"].asInt(), ls = m["linesize"].asInt();
        log_.add("announce " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(ls) + " " +
                 memoryPattern(static_cast<int64_t>(h) * ls));
    }

private:
    std::string memoryPattern(int64_t bytes)
    {
        const auto* p = static_cast<const uint8_t*>(view_.data());
        if (bytes == 0 || bytes > kFrameMemoryBytes)
            return p[0] == 0 && p[1] == 0 ? "empty" : "seed" + std::to_string(p[0]);
        const int seed = p[0];
        for (int64_t i = 0; i < bytes; i += 997)
            if (p[i] != pattern(i, seed))
                return "-";
        return p[bytes - 1] == pattern(bytes - 1, seed) ? "seed" + std::to_string(seed) : "-";
    }

    TickLog& log_;
    CaptureLinkNames names_;
    ShmObject memory_;
    MappedView view_;
};

TEST(Win10VrixTest, TickTable)
{
    TickLog log;
    const CaptureLinkNames names = testNames();
    ScriptedGrabber grabber(log);
    RecordingSink sink(log, names);
    Win10VRIX capturer(names, grabber, sink);
    ASSERT_TRUE(capturer.objectsReady());
    grabber.append({
        {Status::timeout},                // before any image
        {Status::image, 64, 32, 1},       // first image
        {Status::timeout},                // unchanged for 500 ms
        {Status::accessLost},             // mode change
        {Status::image, 128, 64, 2},      // new size
        {Status::image, 5120, 2880, 3},   // too large for the frame memory
    });
    capturer.setFrameRate(60);
    const std::vector<std::string> expected = {
        "grab 0",   "announce 0 0 0 empty",
        "grab 500", "announce 64 32 256 seed1",
        "grab 500", "announce 64 32 256 seed1",
        "grab 500",  // lost: nothing announced
        "grab 500", "announce 128 64 512 seed2",
        "grab 500", "announce 5120 2880 20480 seed2",  // announced, not copied
    };
    ASSERT_TRUE(log.waitSize(expected.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // script over: quiet
    EXPECT_EQ(log.snapshot(), expected);

    // 0 ends the thread; a new rate starts one, whose first tick grabs at once.
    capturer.setFrameRate(0);
    grabber.append({{Status::image, 64, 32, 4}});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log.snapshot().size(), expected.size());
    capturer.setFrameRate(1000);  // clamped to 60
    EXPECT_EQ(capturer.frameRate(), Win10VRIX::kMaxFrameRate);
    ASSERT_TRUE(log.waitSize(expected.size() + 2));
    const auto tail = log.snapshot();
    EXPECT_EQ(tail[expected.size()], "grab 0");
    EXPECT_EQ(tail[expected.size() + 1], "announce 64 32 256 seed4");
    capturer.setFrameRate(-3);
    EXPECT_EQ(capturer.frameRate(), 0);
}

TEST(Win10VrixTest, ObjectsArePrivateAndRemovedAtDestruction)
{
    TickLog log;
    const CaptureLinkNames names = testNames();
    ScriptedGrabber grabber(log);
    RecordingSink sink(log, names);
    {
        Win10VRIX capturer(names, grabber, sink);
        ASSERT_TRUE(capturer.objectsReady());
        ShmError error;
        EXPECT_TRUE(ShmObject::open(names.frameMemory, false, kFrameMemoryBytes, error).valid());
        EXPECT_TRUE(ShmObject::open(names.frameMutex, true, 40, error).valid());
        // A second capturer under the same names takes over its own stale objects.
        Win10VRIX second(names, grabber, sink);
        EXPECT_TRUE(second.objectsReady());
    }
    ShmError error;
    ShmObject::open(names.frameMemory, false, 0, error);
    EXPECT_EQ(error, ShmError::missing);
    ShmObject::open(names.frameMutex, false, 0, error);
    EXPECT_EQ(error, ShmError::missing);
}

TEST(Win10VrixTest, ForeignObjectsAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing an object to another uid needs root";
    TickLog log;
    const CaptureLinkNames names = testNames();
    ShmError error;
    ShmObject foreign = ShmObject::create(names.frameMemory, 4096, error);
    ASSERT_EQ(::fchown(foreign.fd(), 65534, 65534), 0);
    ScriptedGrabber grabber(log);
    RecordingSink sink(log, names);
    {
        Win10VRIX capturer(names, grabber, sink);
        EXPECT_FALSE(capturer.objectsReady());
        EXPECT_EQ(capturer.error(), ShmError::foreign);
    }
    ::shm_unlink(names.frameMemory.c_str());
}

TEST(Win10VrixTest, MutexOfAHolderKilledInsideItRecovers)
{
    TickLog log;
    const CaptureLinkNames names = testNames();
    ScriptedGrabber grabber(log);
    RecordingSink sink(log, names);
    Win10VRIX capturer(names, grabber, sink);
    ASSERT_TRUE(capturer.objectsReady());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ShmError error;
        auto mutex = SharedFrameMutex::open(names.frameMutex, error);
        if (mutex && mutex->lockFor(500))
            ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    grabber.append({{Status::image, 64, 32, 5}, {Status::image, 64, 32, 6}});
    capturer.setFrameRate(60);
    ASSERT_TRUE(log.waitSize(4));
    const auto lines = log.snapshot();
    EXPECT_EQ(lines[1], "announce 64 32 256 seed5");
    EXPECT_EQ(lines[3], "announce 64 32 256 seed6");
}

}  // namespace
