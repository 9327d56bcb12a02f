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

// One ADTS segment of a sine tone at `rate` Hz with `channels` channels.
struct AacSegment {
    int channels;
    int rate;
};

// ADTS frames carry their own format, so segments made apart and joined
// byte for byte make one file whose format changes at each joint.
inline bool makeJoinedAacTone(const std::string& output, const std::vector<AacSegment>& segments,
                              double secondsEach, int frequency = 1000)
{
    std::ofstream joined(output, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::string part = output + ".part" + std::to_string(i);
        const AacSegment& s = segments[i];
        if (!runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" +
                                    std::to_string(s.rate) + ":duration=" + std::to_string(secondsEach),
                                "-ac", std::to_string(s.channels), "-c:a", "aac", "-b:a", "128k", "-f", "adts",
                                part}))
            return false;
        std::ifstream in(part, std::ios::binary);
        joined << in.rdbuf();
        std::filesystem::remove(part);
    }
    return bool(joined);
}

inline std::vector<uint8_t> readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
