/*
 * Feeds an FFmpeg demuxer from libcurl. NetworkInput::open starts a stream, wraps it in an
 * AVIOContext and gives that to avformat_open_input; the demuxer's further opens and closes come
 * back through ioOpen and ioClose. No thread of its own drives a transfer: read and seek run the
 * multi handle, onBody appends to data_, and read copies out from readAt_. A seek too far to read
 * through drops the transfer and starts another, keeping the known size and range support. Each
 * AVIOContext points at its NetworkStream, so the context must be freed before the stream.
 */
#include "media/network_input.h"

#include "platform/curl_outbound.h"
#include "platform/logger.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <strings.h>

namespace {

constexpr int kIoBufferBytes = 64 * 1024;
// Bytes libcurl may hold for the demuxer before the transfer pauses.
constexpr size_t kMaxBufferedBytes = 4 * 1024 * 1024;
// A forward seek within this many bytes reads on instead of asking again.
constexpr int64_t kForwardSkipBytes = 256 * 1024;
// Upper bound on one wait for the network, and so on how late the interrupt callback is asked
// again.
constexpr int kPollMs = 50;

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// One http/https resource read in order through a libcurl multi handle;
// seeks start a new request with a byte range. Used by one reading thread.
class NetworkStream {
public:
    // Keeps a reference to the options but copies the interrupt callback, so the owner of the
    // options must outlive the stream. A failed curl_multi_init shows up later, as ENOMEM from
    // start.
    NetworkStream(std::string url, const NetworkInputOptions& options, const AVIOInterruptCB& interrupt)
        : url_(std::move(url)), options_(options), interrupt_(interrupt), multi_(curl_multi_init())
    {
    }
    ~NetworkStream()
    {
        endTransfer();
        if (multi_)
            curl_multi_cleanup(multi_);
    }
    // Not copyable: libcurl's callbacks and the AVIOContext hold this object's address.
    NetworkStream(const NetworkStream&) = delete;
    NetworkStream& operator=(const NetworkStream&) = delete;

    // Starts at 0 and waits for the first body bytes or the end. 0 or an
    // FFmpeg error.
    int open()
    {
        const int result = start(0);
        if (result < 0)
            return result;
        return waitForData();
    }
    // Both facts come from answer headers, so the result means something only after open has
    // returned.
    bool seekable() const { return size_ > 0 && acceptsRanges_; }

    // Returns at least one byte, or a negative code. waitForData gives 0 both for new bytes and
    // for the end of the body; a buffer still empty after it therefore means the end, which FFmpeg
    // wants as AVERROR_EOF rather than 0.
    int read(uint8_t* buffer, int size)
    {
        if (available() == 0) {
            const int result = waitForData();
            if (result < 0)
                return result;
            if (available() == 0)
                return AVERROR_EOF;
        }
        const size_t n = std::min(available(), static_cast<size_t>(size));
        std::memcpy(buffer, data_.data() + readAt_, n);
        readAt_ += n;
        position_ += static_cast<int64_t>(n);
        // The storage is reused only once everything in it has been read; until then readAt_ alone
        // moves forward.
        if (readAt_ == data_.size()) {
            data_.clear();
            readAt_ = 0;
        }
        // Resumes at half the limit, not just below it, so the transfer does not flip between
        // paused and running: it stops at 4 MiB unread and goes on below 2 MiB.
        if (paused_ && available() < kMaxBufferedBytes / 2) {
            // Cleared before the call because curl_easy_pause may deliver held data at once, and
            // onBody may then set it again.
            paused_ = false;
            curl_easy_pause(easy_, CURLPAUSE_CONT);
        }
        return static_cast<int>(n);
    }

    // Serves FFmpeg's seek callback: returns the new position, the size for AVSEEK_SIZE, or a
    // negative code. Without a known size, AVSEEK_SIZE and SEEK_END answer ENOSYS.
    int64_t seek(int64_t offset, int whence)
    {
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE)
            return size_ > 0 ? size_ : AVERROR(ENOSYS);
        int64_t target = offset;
        if (whence == SEEK_CUR)
            target = position_ + offset;
        else if (whence == SEEK_END) {
            if (size_ <= 0)
                return AVERROR(ENOSYS);
            target = size_ + offset;
        } else if (whence != SEEK_SET) {
            return AVERROR(EINVAL);
        }
        if (target < 0)
            return AVERROR(EINVAL);
        if (target == position_)
            return target;
        // Reading on costs less than a new request and also works on servers without ranges, hence
        // its place before the seekable check. From 1000 to 41000 there are 40000 bytes to
        // discard, in pieces of at most 16384. If the body ends first, the caller gets AVERROR_EOF
        // and position_ stays where reading stopped.
        if (target > position_ && target - position_ <= kForwardSkipBytes) {
            uint8_t skip[16 * 1024];
            while (position_ < target) {
                const int n = read(skip, static_cast<int>(std::min<int64_t>(sizeof skip, target - position_)));
                if (n < 0)
                    return n;
            }
            return target;
        }
        if (!seekable())
            return AVERROR(ENOSYS);
        // Only queues the request; a failure to connect or an HTTP error appears in the next read,
        // not here.
        const int result = start(target);
        return result < 0 ? result : target;
    }

    const std::string& refusal() const { return guard_ ? guard_->refusal() : noRefusal_; }

private:
    size_t available() const { return data_.size() - readAt_; }

    // Replaces the current request with one from `offset`. No network work happens here: the
    // callbacks first run in waitForData, so the buffer and counters can be reset after the handle
    // is added. size_ and acceptsRanges_ describe the resource, not the request, and are left
    // alone.
    int start(int64_t offset)
    {
        // The old handle goes before guard_ is replaced, so a handle never outlives the guard
        // applied to it.
        endTransfer();
        if (!multi_)
            return AVERROR(ENOMEM);
        easy_ = curl_easy_init();
        if (!easy_)
            return AVERROR(ENOMEM);
        guard_ = std::make_unique<CurlOutboundGuard>(options_.policy);
        guard_->apply(easy_, options_.verbose);
        curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(options_.maxRedirects));
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        // Turns a status of 400 or above into a transfer error, so an error page never reaches the
        // demuxer as media.
        curl_easy_setopt(easy_, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeoutMs));
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &NetworkStream::onBody);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &NetworkStream::onHeader);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        // A start at 0 sends no Range header, so range support is then learned from the
        // Accept-Ranges header.
        if (offset > 0)
            curl_easy_setopt(easy_, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
        curl_multi_add_handle(multi_, easy_);
        data_.clear();
        readAt_ = 0;
        position_ = offset;
        startOffset_ = offset;
        done_ = false;
        paused_ = false;
        result_ = CURLE_OK;
        lastDataMs_ = nowMs();
        return 0;
    }

    // Does nothing without a request. The handle has to leave the multi handle before it is
    // cleaned up.
    void endTransfer()
    {
        if (!easy_)
            return;
        curl_multi_remove_handle(multi_, easy_);
        curl_easy_cleanup(easy_);
        easy_ = nullptr;
    }

    // Drives the transfer until bytes wait, it ended, the reader is
    // interrupted or no byte came within the read time-out.
    int waitForData()
    {
        while (available() == 0 && !done_) {
            // Asked before each round, so a caller that is closing gets AVERROR_EXIT without
            // further network work.
            if (interrupt_.callback && interrupt_.callback(interrupt_.opaque))
                return AVERROR_EXIT;
            int running = 0;
            if (curl_multi_perform(multi_, &running) != CURLM_OK)
                return AVERROR(EIO);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
                    done_ = true;
                    result_ = message->data.result;
                }
            }
            if (available() > 0 || done_)
                break;
            if (nowMs() - lastDataMs_ > options_.readTimeoutMs)
                return AVERROR(ETIMEDOUT);
            curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
        }
        // Bytes that came before a failure are handed out first. done_ and result_ stay set, so
        // the error is reported once the buffer is empty, and again on later calls.
        if (available() > 0)
            return 0;
        if (result_ == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
            // Only a request from 0 reports the length of the whole resource; a ranged one reports
            // the rest.
            if (startOffset_ == 0 && status >= 200 && status < 300) {
                curl_off_t length = -1;
                curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                if (length >= 0)
                    size_ = length;
            }
            return 0;  // the end of the body
        }
        // A refusal recorded by the guard becomes EACCES, which sets it apart from an ordinary
        // network failure.
        if (!refusal().empty())
            return AVERROR(EACCES);
        logout("player: %s", curl_easy_strerror(result_));
        return result_ == CURLE_OPERATION_TIMEDOUT ? AVERROR(ETIMEDOUT) : AVERROR(EIO);
    }

    // The limit is tested before appending, so data_ may pass it by one delivery. When pausing,
    // nothing is stored: libcurl keeps this chunk and delivers it again after the resume.
    static size_t onBody(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<NetworkStream*>(user);
        const size_t bytes = size * count;
        if (self->available() >= kMaxBufferedBytes) {
            self->paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // seek asks for a new request only when size_ is already positive, so a request begun by a
        // seek skips this block.
        if (self->data_.empty() && self->position_ == self->startOffset_ && self->size_ <= 0) {
            // The first body bytes: the length of the whole resource is known now.
            long status = 0;
            curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &status);
            curl_off_t length = -1;
            curl_easy_getinfo(self->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length >= 0 && (status == 206 || (status == 200 && self->startOffset_ == 0)))
                self->size_ = self->startOffset_ + length;
            if (status == 206)
                self->acceptsRanges_ = true;
        }
        self->data_.append(data, bytes);
        self->lastDataMs_ = nowMs();
        // Any other count would make libcurl abort the transfer.
        return bytes;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<NetworkStream*>(user);
        const size_t bytes = size * count;
        // libcurl's header data has no terminating zero, so it is copied before the string
        // functions see it.
        const std::string line(data, bytes);
        if (line.size() > 14 && strncasecmp(line.c_str(), "accept-ranges:", 14) == 0
            && line.find("bytes", 14) != std::string::npos)
            self->acceptsRanges_ = true;
        if (line.rfind("HTTP/", 0) == 0)
            self->lastDataMs_ = nowMs();  // each answer of a redirect chain restarts the wait
        return bytes;
    }

    const std::string url_;
    const NetworkInputOptions& options_;
    const AVIOInterruptCB interrupt_;
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
    std::unique_ptr<CurlOutboundGuard> guard_;  // of the current request
    // Lets refusal() return a reference while no guard exists yet.
    const std::string noRefusal_;
    std::string data_;          // received, not yet read
    size_t readAt_ = 0;
    int64_t position_ = 0;      // of the next byte read
    int64_t startOffset_ = 0;   // where the current request began
    int64_t size_ = 0;          // of the whole resource; 0 when not known
    bool acceptsRanges_ = false;
    bool done_ = false;
    bool paused_ = false;
    CURLcode result_ = CURLE_OK;
    int64_t lastDataMs_ = 0;
};

namespace {

int readPacket(void* opaque, uint8_t* buffer, int size)
{
    return static_cast<NetworkStream*>(opaque)->read(buffer, size);
}

int64_t seekPacket(void* opaque, int64_t offset, int whence)
{
    return static_cast<NetworkStream*>(opaque)->seek(offset, whence);
}

// The returned context keeps a bare pointer to `stream`. Call it after stream.open(), since
// seekable() is read once, here.
AVIOContext* ioContextFor(NetworkStream& stream)
{
    // FFmpeg may replace or free this buffer, so it has to come from av_malloc; until
    // avio_alloc_context succeeds it is still ours.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (!buffer)
        return nullptr;
    AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, 0, &stream, &readPacket, nullptr, &seekPacket);
    if (!io) {
        av_free(buffer);
        return nullptr;
    }
    io->seekable = stream.seekable() ? AVIO_SEEKABLE_NORMAL : 0;
    return io;
}

}  // namespace

NetworkInput::NetworkInput(NetworkInputOptions options) : options_(std::move(options)) {}

// Contexts are freed while their streams still exist; clearing the map then ends the transfers.
// top_ goes afterwards with the other members, and options_, declared first, outlasts every stream
// that refers to it.
NetworkInput::~NetworkInput()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [io, stream] : nested_) {
        AVIOContext* pb = io;
        ff::freeCustomIo(pb);
    }
    nested_.clear();
}

bool NetworkInput::isNetworkUrl(const std::string& text)
{
    return strncasecmp(text.c_str(), "http://", 7) == 0 || strncasecmp(text.c_str(), "https://", 8) == 0;
}

// The scheme is checked for nested opens too, so a playlist entry naming a local file or another
// protocol is refused.
AVIOContext* NetworkInput::openStream(const std::string& url, int& error)
{
    error = 0;
    if (!isNetworkUrl(url)) {
        logout("player: %.200s is not an http or https URL; not opened", url.c_str());
        error = AVERROR(EACCES);
        return nullptr;
    }
    auto stream = std::make_unique<NetworkStream>(url, options_, interrupt_);
    error = stream->open();
    if (error < 0)
        return nullptr;
    AVIOContext* io = ioContextFor(*stream);
    if (!io) {
        error = AVERROR(ENOMEM);
        return nullptr;
    }
    // The first stream opened becomes top_; later ones are found again by their context. Moving
    // the pointer does not move the stream, so the context's pointer to it stays valid.
    if (!top_) {
        top_ = std::move(stream);
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        nested_[io] = std::move(stream);
    }
    return io;
}

// A context not in the map, such as the top one, is left alone. The local `stream` holds the
// object until the context is freed, and ends the transfer outside the lock.
void NetworkInput::closeStream(AVIOContext* pb)
{
    std::unique_ptr<NetworkStream> stream;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = nested_.find(pb);
        if (found == nested_.end())
            return;
        stream = std::move(found->second);
        nested_.erase(found);
    }
    ff::freeCustomIo(pb);
}

int NetworkInput::ioOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary**)
{
    // `opaque` is the NetworkInput that open stored in the format context.
    auto* self = static_cast<NetworkInput*>(s->opaque);
    if ((flags & AVIO_FLAG_WRITE) || !url) {
        *pb = nullptr;
        return AVERROR(EACCES);
    }
    int error = 0;
    *pb = self->openStream(url, error);
    return *pb ? 0 : error;
}

int NetworkInput::ioClose(AVFormatContext* s, AVIOContext* pb)
{
    if (pb)
        static_cast<NetworkInput*>(s->opaque)->closeStream(pb);
    return 0;
}

ff::InputPtr NetworkInput::open(const std::string& url, AVDictionary** options, const AVIOInterruptCB& interrupt,
                                int& error)
{
    // Set before openStream, which copies it into each stream, nested ones included.
    interrupt_ = interrupt;
    AVIOContext* io = top_ ? nullptr : openStream(url, error);
    if (!io) {
        // openStream sets its own error. A second call on this object skips it, and an error of 0
        // then becomes EINVAL.
        if (error == 0)
            error = AVERROR(EINVAL);
        return nullptr;
    }
    AVFormatContext* context = avformat_alloc_context();
    if (!context) {
        ff::freeCustomIo(io);
        error = AVERROR(ENOMEM);
        return nullptr;
    }
    // A preset pb makes FFmpeg read through it instead of opening the URL itself. The callbacks
    // must be in place before avformat_open_input, as a demuxer may open nested URLs while reading
    // the header.
    context->pb = io;
    context->interrupt_callback = interrupt;
    context->opaque = this;
    context->io_open = &NetworkInput::ioOpen;
    context->io_close2 = &NetworkInput::ioClose;
    error = avformat_open_input(&context, url.c_str(), nullptr, options);
    if (error < 0) {
        ff::freeCustomIo(io);  // the context is gone; the custom I/O is still ours
        return nullptr;
    }
    return ff::InputPtr(context);
}
