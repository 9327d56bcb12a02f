#pragma once
// What the recorder tests read back from a recording, through ffprobe and
// ffmpeg: stream descriptions, frame times, the decoded sound and its level
// at one frequency; and ADTS files cut into the packets a client sends.
#include "capture/common/framed_packet.h"
#include "media_test_support.h"
#include "platform/quendra.h"

#include <json/value.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

inline Json::Value probe(const std::string& path, const std::vector<std::string>& extra)
{
    std::vector<std::string> arguments = {"-v", "error", "-of", "json"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(path);
    std::string text = quendra::runCmd("ffprobe", arguments, "/");
    Json::Value out;
    parseJsonText(text.data(), text.size(), out);
    return out;
}

inline Json::Value probeStreams(const std::string& path) { return probe(path, {"-show_streams", "-show_format"}); }

// Presentation times (seconds) of the packets of one stream ("v:0", "a:0").
inline std::vector<double> packetTimes(const std::string& path, const std::string& stream)
{
    Json::Value j = probe(path, {"-select_streams", stream, "-show_entries", "packet=pts_time,duration_time"});
    std::vector<double> times;
    for (const Json::Value& p : j["packets"])
        times.push_back(std::stod(p["pts_time"].asString()));
    return times;
}

// The end (seconds) of the last packet of one stream.
inline double streamEnd(const std::string& path, const std::string& stream)
{
    Json::Value j = probe(path, {"-select_streams", stream, "-show_entries", "packet=pts_time,duration_time"});
    double end = 0;
    for (const Json::Value& p : j["packets"])
        end = std::max(end, std::stod(p["pts_time"].asString()) + std::stod(p.get("duration_time", "0").asString()));
    return end;
}

// ffmpeg's complaints while decoding the whole file ("" when clean). The
// decoded frames keep the file's own time base: on the frame rate's grid, two
// frames that a busy machine stamped less than an interval apart would land
// on one tick and draw a complaint about the null output, not the file.
inline std::string decodeErrors(const std::string& path)
{
    return quendra::runCmd("sh", {"-c", "ffmpeg -nostdin -v error -i \"$0\" -enc_time_base -1 -f null - 2>&1", path}, "/");
}

// The sound as mono 16-bit at 44100 Hz, placed on the file's time line
// (silence before a late first packet).
inline std::vector<int16_t> decodeSound(const std::string& path, const std::string& rawPath)
{
    runTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", path, "-map", "0:a:0", "-af", "aresample=async=1:first_pts=0",
                       "-ac", "1", "-ar", "44100", "-f", "s16le", rawPath});
    std::vector<uint8_t> bytes = readWholeFile(rawPath);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Goertzel power of `frequency` over samples [from, to), normalised to an
// amplitude (0..1) of a pure tone.
inline double toneLevel(const std::vector<int16_t>& s, size_t from, size_t to, double frequency)
{
    to = std::min(to, s.size());
    if (from >= to)
        return 0;
    const double w = 2 * M_PI * frequency / 44100.0, k = 2 * std::cos(w);
    double a = 0, b = 0;
    for (size_t i = from; i < to; ++i) {
        double c = s[i] / 32768.0 + k * a - b;
        b = a;
        a = c;
    }
    double power = a * a + b * b - k * a * b;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(to - from);
}

// The frames of an ADTS file, each a packet as a client sends it.
inline std::vector<std::vector<uint8_t>> adtsPackets(const std::vector<uint8_t>& file)
{
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    while (at + 7 <= file.size() && file[at] == 0xFF && (file[at + 1] & 0xF0) == 0xF0) {
        size_t length = ((file[at + 3] & 0x03) << 11) | (file[at + 4] << 3) | (file[at + 5] >> 5);
        if (length < 7 || at + length > file.size())
            break;
        out.emplace_back(file.begin() + at, file.begin() + at + length);
        at += length;
    }
    return out;
}
