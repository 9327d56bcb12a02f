// The worker pool: a job that throws leaves a log line with what it threw,
// and the worker goes on with the next job.
#include "hub/app/worker_pool.h"
#include "platform/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace {

TEST(WorkerPool, AJobThatThrowsIsLoggedAndTheWorkerGoesOn)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qv-worker-pool-" + std::to_string(getpid()) + ".log");
    {
        Logger logger(file, true);
        setAppLogger(&logger);
        std::atomic<int> ran{0};
        {
            WorkerPool pool(1);
            pool.post([] { throw std::runtime_error("the picture is gone"); });
            pool.post([] { throw 42; });
            pool.post([&] { ++ran; });
            pool.waitIdle();
        }
        setAppLogger(nullptr);
        EXPECT_EQ(ran.load(), 1);
    }
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    std::filesystem::remove(file);
    EXPECT_NE(text.str().find("worker pool: a job ended by an exception: the picture is gone"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("worker pool: a job ended by an exception that is not a std::exception"),
              std::string::npos) << text.str();
}

}  // namespace
