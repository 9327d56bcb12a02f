#pragma once
// Routes the process's log lines to a temporary file for one test, and reads
// them back.
#include "platform/logger.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

class LogCapture {
public:
    LogCapture() : path_(freshFile()), logger_(std::make_unique<Logger>(path_, true))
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
    // A new empty file of its own. Not named by the process id: a test
    // program in namespaces of its own is process 1, as is another run's.
    static std::filesystem::path freshFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-log-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            throw std::filesystem::filesystem_error("cannot make the log file", pattern,
                                                    std::error_code(errno, std::generic_category()));
        ::close(fd);
        return pattern;
    }
    std::filesystem::path path_;
    std::unique_ptr<Logger> logger_;
};
