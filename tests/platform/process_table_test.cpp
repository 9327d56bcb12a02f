// The process table's readers against processes that end while they are read.
#include "platform/process_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// A process reaped between the open and the read of its /proc files fails the
// read with ESRCH: the reader gives what it has (the arguments or nothing),
// never an exception. Each round reaps a child while another thread keeps
// reading its arguments, so that some reaps fall inside a read.
TEST(ProcessTable, ArgumentsOfAProcessThatEndsWhileReadAreWholeOrEmpty)
{
    for (int round = 0; round < 200; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            execl("/bin/sleep", "sleep", "0.002", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::atomic<bool> stop{false};
        std::string thrown;
        std::thread reader([&] {
            try {
                while (!stop)
                    processArguments(child);
            } catch (const std::exception& e) {
                thrown = e.what();
            }
        });
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        stop = true;
        reader.join();
        ASSERT_EQ(thrown, "") << "round " << round;
    }
}
