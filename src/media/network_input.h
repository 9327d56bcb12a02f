#pragma once
// The player's input for a client's http or https URL, read through libcurl
// so that every connection it makes (the first, each redirect, each seek's
// new request, each nested open of a playlist's segments) is judged by the
// outbound rule (platform/curl_outbound.h). The demuxer reads an I/O
// context of ours; nested opens go through the format context's io_open.
//
// Threads: made and opened on the UI thread; read by whichever thread reads
// the demuxer (one at a time); destroyed after the format context is closed.
#include "media/ff_helpers.h"
#include "platform/outbound_policy.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class NetworkStream;

struct NetworkInputOptions {
    OutboundPolicy policy;
    int connectTimeoutMs = 10000;
    // A read that gets no byte for this long fails.
    int readTimeoutMs = 10000;
    int maxRedirects = 5;
    // libcurl's trace into the log (credentials and cookies cut).
    bool verbose = false;
};

class NetworkInput {
public:
    explicit NetworkInput(NetworkInputOptions options);
    ~NetworkInput();  // frees every stream still open
    NetworkInput(const NetworkInput&) = delete;
    NetworkInput& operator=(const NetworkInput&) = delete;

    // True when the text is an http or https URL (scheme in any case).
    static bool isNetworkUrl(const std::string& text);

    // Opens `url` and the demuxer on it. Null on failure, with `error` the
    // FFmpeg code (a refused destination or a protocol other than
    // http/https: AVERROR(EACCES)). `interrupt` ends waits (close, open
    // deadline). Once per object; the input must be freed before it.
    ff::InputPtr open(const std::string& url, AVDictionary** options, const AVIOInterruptCB& interrupt, int& error);

private:
    static int ioOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);
    static int ioClose(AVFormatContext* s, AVIOContext* pb);
    // A started stream and its I/O context; null (error set) on failure.
    AVIOContext* openStream(const std::string& url, int& error);
    void closeStream(AVIOContext* pb);

    const NetworkInputOptions options_;
    AVIOInterruptCB interrupt_{};
    std::unique_ptr<NetworkStream> top_;  // its I/O context is freed with the input
    std::mutex mutex_;
    std::map<AVIOContext*, std::unique_ptr<NetworkStream>> nested_;  // mutex_
};
