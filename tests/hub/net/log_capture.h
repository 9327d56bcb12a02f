#pragma once
// Routes the process's log lines to a temporary file for one test, and reads
// them back.
#include "platform/logger.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

class LogCapture {
public:
    LogCapture()
        : path_(std::filesystem::temp_directory_path() /
                ("qv-log-" + std::to_string(getpid()) + "-" + std::to_string(counter()++) + ".txt")),
          logger_(std::make_unique<Logger>(path_, true))
    {
        setAppLogger(logger_.get());
    }
    ~LogCapture()
    {
        setAppLogger(nullptr);
        logger_.reset();
        std::filesystem::remove(path_);
    }
    std::string text() const
    {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }

private:
    static int& counter()
    {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
    std::unique_ptr<Logger> logger_;
};
