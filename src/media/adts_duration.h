#pragma once
// The length of an ADTS file (raw AAC frames, ".aac"). The frames carry no
// total: FFmpeg's demuxer estimates it from the bit rate of the first few
// frames, which is well off for a file whose start is quieter or louder than
// the rest (a 5.0 s file with one quiet second is estimated at 25 s). The
// exact length is the sum of the frames' samples (1024 for each raw data
// block) over the sample rate, read from the frames' 7-byte headers, which
// also give each frame's length in bytes.
//
// Pure functions and one read of a local file; any thread.
#include <cstddef>
#include <cstdint>
#include <string>

struct AVFormatContext;

struct AdtsCount {
    int64_t frames = 0;
    int64_t samples = 0; // per channel
    int64_t bytes = 0;   // of whole frames, from the start of the scan
    int sampleRate = 0;  // of the first frame
    double seconds = 0;  // each frame's samples over its own rate (a file may change rate)
};

// Counts the whole frames from `data` on, which must start at a frame;
// stops at the first byte that starts no frame (a tag at the end) or at a
// frame that the end cuts.
AdtsCount countAdtsFrames(const uint8_t* data, size_t size);

// Bytes of an ID3v2 tag at `data` (0 when none), which comes before the frames.
size_t id3v2Size(const uint8_t* data, size_t size);

// Microseconds of `count`: exact when the scan covered the whole stream of
// `streamBytes` bytes (count.bytes reaching at least what a stream of frames
// can hold), else the scanned length scaled by streamBytes / count.bytes;
// 0 when nothing was counted.
int64_t adtsDurationUs(const AdtsCount& count, int64_t streamBytes, bool wholeStream);

// For an opened and probed input: its length when it is ADTS and the
// demuxer estimated it from the bit rate, else 0. `localPath` names the file
// on this machine (read whole and counted exactly); empty for another input
// (a phone's file), whose length is then extrapolated from the frames in
// what the demuxer has buffered of its start.
int64_t adtsDurationOf(const AVFormatContext* input, int64_t fileBytes, const std::string& localPath);
