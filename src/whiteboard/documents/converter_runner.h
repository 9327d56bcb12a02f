#pragma once
// Runs one converter program and waits for it, bounded. Any thread (the
// import worker).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

enum class ConverterEnd {
    Ended,      // the program ended by itself (any exit code)
    Missing,    // the program is absent or cannot be executed
    TimedOut,   // the program ran past the limit; its process group was killed
};

struct ConverterRun {
    ConverterEnd end = ConverterEnd::Missing;
    int exitCode = -1;  // for Ended; -1 when it died by a signal
};

// Starts `program` (an absolute path) with `arguments` as its argument vector,
// never through a shell, with `environment` ("NAME=value") added, in a
// session of its own. After `limitMs` its group gets SIGTERM, and SIGKILL
// after a short grace time; the call returns once the program is reaped.
ConverterRun runConverter(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, uint32_t limitMs);
