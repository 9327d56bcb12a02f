#pragma once
// Small helpers for the media tests: a private temporary folder, running the
// ffmpeg tool without a shell, whole-file reads.
#include "platform/spawn.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-media.XXXXXX").string();
        if (char* made = mkdtemp(pattern.data()))
            path_ = made;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs `program` (looked up in PATH) with `arguments`; true on exit code 0.
inline bool runTool(const std::string& program, const std::vector<std::string>& arguments)
{
    SpawnRequest request;
    request.program = program;
    request.arguments = arguments;
    request.searchPath = true;
    auto child = spawnProcess(request);
    if (!child)
        return false;
    child->waitFor(kInfiniteWait);
    return child->exitCode() == 0;
}

// Makes an ADTS AAC file of a sine tone with FFmpeg's own encoder.
inline bool makeAacTone(const std::string& output, int frequency, double seconds, int channels)
{
    return runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=" + std::to_string(frequency) +
                                  ":sample_rate=44100:duration=" + std::to_string(seconds),
                              "-ac", std::to_string(channels), "-c:a", "aac", "-b:a", "128k", "-f", "adts", output});
}

inline std::vector<uint8_t> readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
