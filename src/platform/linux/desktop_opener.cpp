#include "platform/desktop_opener.h"

#include "platform/logger.h"
#include "platform/spawn.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::atomic<OpenerStartHook> startHook {nullptr};

class Openers {
public:
    // Leaked on purpose, like the spawner: its thread never ends.
    static Openers& instance()
    {
        static Openers* openers = new Openers;
        return *openers;
    }

    OpenerStart open(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!threadStarted_) {
            std::thread([this] { reapLoop(); }).detach();
            threadStarted_ = true;
        }
        if (running_.size() < kMaxRunningOpeners && waiting_.empty())
            return startLocked(path) ? OpenerStart::started : OpenerStart::failed;
        if (waiting_.size() >= kMaxWaitingOpeners) {
            logout("xdg-open: %zu openers run and %zu wait; %s not opened", running_.size(), waiting_.size(),
                   path.c_str());
            return OpenerStart::dropped;
        }
        waiting_.push_back(path);
        wake_.notify_all();
        return OpenerStart::queued;
    }

    size_t running()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return running_.size();
    }
    size_t waiting()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_.size();
    }

private:
    bool startLocked(const std::string& path)
    {
        SpawnRequest request;
        request.program = "xdg-open";
        request.searchPath = true;
        request.arguments = {path};
        request.lifetime = ChildLifetime::outlivesUs;
        if (const OpenerStartHook hook = startHook.load())
            hook();
        auto process = spawnProcess(request);
        if (!process) {
            logout("xdg-open could not be started for %s", path.c_str());
            return false;
        }
        running_.push_back(std::move(process));
        wake_.notify_all();
        return true;
    }

    // Reaps ended openers every 100 ms while any runs, and starts waiting
    // ones into the freed places.
    void reapLoop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (running_.empty() && waiting_.empty())
                wake_.wait(lock);
            else
                wake_.wait_for(lock, std::chrono::milliseconds(100));
            std::erase_if(running_, [](const std::unique_ptr<ProcessHandle>& p) { return p->waitFor(0); });
            while (running_.size() < kMaxRunningOpeners && !waiting_.empty()) {
                const std::string path = waiting_.front();
                waiting_.pop_front();
                startLocked(path);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool threadStarted_ = false;
    std::vector<std::unique_ptr<ProcessHandle>> running_;
    std::deque<std::string> waiting_;
};

}  // namespace

OpenerStart openOnDesktop(const std::string& path) { return Openers::instance().open(path); }
void setOpenerStartHook(OpenerStartHook hook) { startHook = hook; }
size_t runningOpeners() { return Openers::instance().running(); }
size_t waitingOpeners() { return Openers::instance().waiting(); }
