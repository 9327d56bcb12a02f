#include "hub/live/live_service.h"

#include "hub/live/live_frame.h"
#include "hub/live/live_queues.h"
#include "hub/net/rate_window.h"
#include "hub/net/share_table.h"
#include "platform/logger.h"

// Boost 1.74's asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include <arpa/inet.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <chrono>
#include <deque>
#include <limits>
#include <map>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr size_t kReadBlockBytes = 16384;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr auto kKeyFrameRequestGap = std::chrono::seconds(1);
constexpr size_t kTrimAfterBytes = 1u << 20;
using Strand = asio::strand<asio::io_context::executor_type>;

// One viewer. Its socket is used on its own strand only; its queue under
// its lock (the control strand queues, its strand writes); the flags below
// `opened` on the control strand only. Held by the list and by pending
// operations.
struct Viewer {
    Viewer(tcp::socket s, Strand st) : socket(std::move(s)), strand(st), stallTimer(st) {}
    tcp::socket socket;
    Strand strand;
    // The partial frame's deadline (its strand): armed while a frame is in
    // progress, looked at when due.
    asio::steady_timer stallTimer;
    bool stallArmed = false;
    std::chrono::steady_clock::time_point lastByteAt;  // its strand
    // When the frame in progress began, in steady-clock milliseconds; 0 when
    // none is. Written on its strand, read by the control strand.
    std::atomic<int64_t> partialSince{0};
    std::string peer;
    uint32_t address = 0;  // network order
    std::mutex lock;
    ViewerQueue queue;     // under lock
    LiveInboundScanner inbound;  // what the viewer sends, parsed and dropped (its strand)
    std::array<char, kReadBlockBytes> block{};
    std::atomic<bool> closed{false};
    // What it moved: the bytes of our writes it took, and of its own frames
    // (steady-clock ms; written on its strand, read by the control strand).
    RateWindow taken;
    RateWindow sent;
    std::atomic<int64_t> writingSince{0};  // the write in progress began; 0: none
    std::atomic<int64_t> lastProgressAt{0};  // the last write done or byte read; the accept at first
    bool opened = false;   // got "MsgLiveOpen" of the running stream (control strand)
    bool fellBehind = false;  // packets were dropped for it at some time (control strand)
};

}  // namespace

// Everything the I/O threads own. The control strand runs the acceptor, the
// viewer list, the stream state and the fan-out of each packet; each
// viewer's strand its reads, writes and close.
class LiveService::Io {
public:
    explicit Io(LiveService& owner)
        : owner_(owner), control_(asio::make_strand(context_)), acceptor_(control_), retry_(control_),
          handover_(owner.options_.handoverLimitBytes)
    {
    }

    bool listen(std::string& error)
    {
        boost::system::error_code ec;
        tcp::endpoint endpoint(asio::ip::address_v4(ntohl(owner_.options_.bindAddress)), owner_.options_.port);
        acceptor_.open(tcp::v4(), ec);
        if (!ec)
            acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            acceptor_.bind(endpoint, ec);
        if (!ec)
            acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        owner_.boundPort_.store(acceptor_.local_endpoint(ec).port());
        asio::post(control_, [this] { accept(); });
        return true;
    }

    // One of the I/O threads.
    void run()
    {
        try {
            context_.run();
        } catch (const std::exception& e) {
            logout("LiveService: %s", e.what());
        }
    }

    // Any thread: closes everything and ends run() on every I/O thread.
    void shutdown()
    {
        asio::post(control_, [this] {
            boost::system::error_code ec;
            acceptor_.close(ec);
            retry_.cancel();
            for (auto& v : viewers_)
                closeSocket(v);
            viewers_.clear();
            owner_.viewerCount_.store(0);
            guard_.reset();
            context_.stop();
        });
    }

    template <typename F>
    void post(F&& f)
    {
        asio::post(control_, std::forward<F>(f));
    }

    // Encoder thread: hands a packet (or the end of a stream) over; never waits.
    void handOver(PacketHandover::Item item)
    {
        if (handover_.put(std::move(item)))
            asio::post(control_, [this] { drainHandover(); });
    }

    // Registration results (posted by the registration thread).
    void onStreamReady(uint64_t generation, const Json::Value& header)
    {
        if (state_ != State::starting && !(state_ == State::streaming && generation == generation_))
            return;  // every viewer left meanwhile: the registration goes again
        state_ = State::streaming;
        generation_ = generation;
        header_ = header;
        for (auto& v : viewers_)
            if (!v->opened)
                open(v);
    }

    void onStreamFailed()
    {
        if (state_ != State::starting)
            return;
        logout("live service: encoder not ready");
        state_ = State::idle;
        auto waiting = viewers_;
        for (auto& v : waiting)
            if (!v->opened)
                remove(v);
    }

private:
    enum class State { idle, starting, streaming };

    void drainHandover()
    {
        taken_.clear();
        const int dropped = handover_.takeAll(taken_);
        if (dropped > 0) {
            owner_.droppedFrames_ += dropped;
            logout("live service behind the encoder: %d packets dropped", dropped);
            wantKeyFrame();
        }
        for (PacketHandover::Item& item : taken_) {
            if (item.frame)
                onPacket(item.generation, item.frame, item.keyFrame);
            else
                onStreamClosed(item.generation);
        }
        taken_.clear();
    }

    // The encoder ended this stream (kind 3): the viewers stay connected; the
    // next viewer starts a new one.
    void onStreamClosed(uint64_t generation)
    {
        if (state_ != State::streaming || generation != generation_)
            return;
        state_ = State::idle;
        auto frame = packLiveFrame(kLiveClose, Json::Value(), nullptr, 0);
        for (auto& v : viewers_) {
            if (v->opened) {
                v->opened = false;
                queueControl(v, frame);
            }
        }
    }

    // The frame was built once on the encoder thread; every viewer queues
    // the same bytes.
    void onPacket(uint64_t generation, const std::shared_ptr<MyBuffer>& frame, bool keyFrame)
    {
        if (state_ != State::streaming || generation != generation_)
            return;
        bool keyWanted = false;
        for (auto& v : viewers_) {
            if (!v->opened)
                continue;
            int dropped = 0, resumedAfter = 0;
            bool start = false;
            ViewerQueue::Offer offer;
            {
                std::lock_guard<std::mutex> lock(v->lock);
                offer = v->queue.pushPacket(frame, keyFrame, owner_.options_.viewerQueueLimitBytes, dropped);
                resumedAfter = v->queue.takeEpisode();
                start = offer == ViewerQueue::Offer::queued && !v->queue.writing();
            }
            owner_.droppedFrames_ += dropped;
            if (offer == ViewerQueue::Offer::beganDropping) {
                keyWanted = true;
                v->fellBehind = true;
            }
            if (resumedAfter > 0)
                logout("live viewer %s behind: %d frames dropped", v->peer.c_str(), resumedAfter);
            if (start)
                asio::post(v->strand, [this, v] { write(v); });
        }
        if (keyWanted)
            wantKeyFrame();
    }

    void wantKeyFrame()
    {
        auto now = std::chrono::steady_clock::now();
        if (now - lastKeyRequest_ >= kKeyFrameRequestGap) {
            lastKeyRequest_ = now;
            owner_.encoder_.requestKeyFrame();
        }
    }

    void accept()
    {
        acceptor_.async_accept(asio::make_strand(context_), [this](const boost::system::error_code& ec,
                                                                   tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor_.is_open())
                return;
            if (ec) {
                // Out of descriptors, for instance: try again a little later.
                retry_.expires_after(kAcceptRetry);
                retry_.async_wait([this](const boost::system::error_code& e) {
                    if (!e)
                        accept();
                });
                return;
            }
            admit(std::move(socket));
            accept();
        });
    }

    void admit(tcp::socket socket)
    {
        boost::system::error_code ec;
        tcp::endpoint peer = socket.remote_endpoint(ec);
        if (ec)
            return;
        uint32_t address = htonl(peer.address().to_v4().to_uint());
        std::string peerText = peer.address().to_string();
        if (owner_.options_.admit && !owner_.options_.admit(address)) {
            logout("live viewer %s refused: not a registered client", peerText.c_str());
            socket.close(ec);
            return;
        }
        if (!makeRoom(address, peerText)) {
            socket.close(ec);
            return;
        }
        socket.set_option(tcp::no_delay(true), ec);
        // The socket was made on a strand of its own: that is the viewer's.
        Strand strand(socket.get_executor().target<Strand>() ? *socket.get_executor().target<Strand>()
                                                             : asio::make_strand(context_));
        auto viewer = std::make_shared<Viewer>(std::move(socket), std::move(strand));
        viewer->peer = peerText;
        viewer->address = address;
        viewer->lastProgressAt.store(nowMs());
        viewers_.push_back(viewer);
        owner_.viewerCount_.store(static_cast<int>(viewers_.size()));
        asio::post(viewer->strand, [this, viewer] { read(viewer); });
        if (state_ == State::streaming) {
            open(viewer);
        } else if (state_ == State::idle) {
            state_ = State::starting;
            owner_.wantStream();
        }
    }

    // Control strand: whether a newcomer at `address` may watch, by
    // ShareTable's rule; a viewer that gives way for it is closed (both
    // logged). The least useful viewer is one that moves less than the
    // floor (it does not take our writes, or trickles its own frame), then
    // the slowest, then the one quiet the longest.
    bool makeRoom(uint32_t address, const std::string& newcomer)
    {
        const LiveServiceOptions& o = owner_.options_;
        ShareTable table({std::numeric_limits<size_t>::max(), size_t(o.maxViewersPerAddress), size_t(o.maxViewers)});
        const int64_t now = nowMs();
        for (const auto& v : viewers_)
            table.add(holdingOf(*v, now));
        const ShareAdmission a = table.admit(-1, address);
        if (!a.admitted) {
            if (table.ofAddress(address) >= size_t(o.maxViewersPerAddress))
                logout("live viewer %s refused: %zu viewers from this address, the most one address may hold",
                       newcomer.c_str(), table.ofAddress(address));
            else
                logout("live viewer %s refused: %zu viewers, the most at once (%s)", newcomer.c_str(), viewers_.size(),
                       a.why.c_str());
            return false;
        }
        if (a.evict >= 0) {
            const std::shared_ptr<Viewer> victim = viewers_[size_t(a.evict)];
            logout("live viewer %s: closing %s, one of %zu of its address (%s)", newcomer.c_str(), victim->peer.c_str(),
                   table.ofAddress(victim->address), a.why.c_str());
            remove(victim);
        }
        return true;
    }

    ShareHolding holdingOf(const Viewer& v, int64_t now) const
    {
        const LiveServiceOptions& o = owner_.options_;
        const int64_t window = o.progressWindowMs;
        const int64_t writing = v.writingSince.load();
        const int64_t partial = v.partialSince.load();
        ShareHolding h;
        h.client = int64_t(reinterpret_cast<intptr_t>(&v));
        h.address = v.address;
        h.bytesPerSecond = v.taken.bytesPerSecond(now, window) + v.sent.bytesPerSecond(now, window);
        // A write that waits for the viewer's reads, or a frame of its own,
        // for a whole window at less than the floor.
        h.trickling = (writing != 0 && now - writing >= window &&
                       v.taken.below(o.progressFloorBytesPerSecond, now, window)) ||
                      (partial != 0 && now - partial >= window &&
                       v.sent.below(o.progressFloorBytesPerSecond, now, window));
        h.quietSinceMs = v.lastProgressAt.load();
        return h;
    }

    static int64_t nowMs() { return steadyMs(std::chrono::steady_clock::now()); }

    void open(const std::shared_ptr<Viewer>& v)
    {
        v->opened = true;
        {
            std::lock_guard<std::mutex> lock(v->lock);
            v->queue.restartAtKey();
        }
        queueControl(v, packLiveFrame(kLiveOpen, header_, nullptr, 0));
        owner_.encoder_.requestKeyFrame();
    }

    void queueControl(const std::shared_ptr<Viewer>& v, const std::shared_ptr<MyBuffer>& frame)
    {
        if (!frame || v->closed)
            return;
        bool start;
        {
            std::lock_guard<std::mutex> lock(v->lock);
            v->queue.pushControl(frame);
            start = !v->queue.writing();
        }
        if (start)
            asio::post(v->strand, [this, v] { write(v); });
    }

    // The viewer's strand: gathers waiting frames, front first, until past
    // writeGatherBytes, and writes them.
    void write(const std::shared_ptr<Viewer>& v)
    {
        if (v->closed)
            return;
        std::vector<std::shared_ptr<MyBuffer>> frames;
        {
            std::lock_guard<std::mutex> lock(v->lock);
            if (!v->queue.beginWrite(owner_.options_.writeGatherBytes, frames))
                return;
        }
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(frames.size());
        for (const auto& f : frames)
            buffers.emplace_back(f->getBuffer(), size_t(f->getLen()));
        // The queue holds the frames until endWrite. What the viewer takes is
        // counted as each part of the write goes out.
        if (v->writingSince.load() == 0)
            v->writingSince.store(nowMs());
        auto counted = std::make_shared<size_t>(0);
        const auto countTaken = [v, counted](const boost::system::error_code& ec, size_t done) -> size_t {
            if (done > *counted) {
                v->taken.add(done - *counted, nowMs());
                *counted = done;
            }
            return asio::transfer_all()(ec, done);
        };
        asio::async_write(v->socket, buffers, countTaken,
                          asio::bind_executor(v->strand, [this, v](const boost::system::error_code& ec, size_t) {
                              if (v->closed)
                                  return;
                              if (ec) {
                                  lost(v);
                                  return;
                              }
                              v->writingSince.store(0);
                              v->lastProgressAt.store(nowMs());
                              bool more;
                              {
                                  std::lock_guard<std::mutex> lock(v->lock);
                                  more = v->queue.endWrite();
                              }
                              if (more)
                                  write(v);
                          }));
    }

    // The viewer's strand.
    void read(const std::shared_ptr<Viewer>& v)
    {
        v->socket.async_read_some(
            asio::buffer(v->block),
            asio::bind_executor(v->strand, [this, v](const boost::system::error_code& ec, size_t n) {
                if (v->closed)
                    return;
                if (ec) {
                    lost(v);
                    return;
                }
                v->sent.add(n, nowMs());
                if (!v->inbound.feed(v->block.data(), n)) {
                    logout("live viewer %s: bad frame", v->peer.c_str());
                    lost(v);
                    return;
                }
                watchPartialFrame(v);
                read(v);
            }));
    }

    // The viewer's strand, after bytes arrived: a frame in progress must go
    // on arriving within partialFrameTimeoutMs of each byte.
    void watchPartialFrame(const std::shared_ptr<Viewer>& v)
    {
        v->lastByteAt = std::chrono::steady_clock::now();
        if (!v->inbound.midFrame()) {
            v->partialSince.store(0);
            return;
        }
        if (v->partialSince.load() == 0)
            v->partialSince.store(std::max<int64_t>(1, steadyMs(v->lastByteAt)));
        if (!v->stallArmed)
            armStall(v, v->lastByteAt + std::chrono::milliseconds(std::min<int64_t>(
                            owner_.options_.partialFrameTimeoutMs, owner_.options_.progressWindowMs)));
    }

    void armStall(const std::shared_ptr<Viewer>& v, std::chrono::steady_clock::time_point due)
    {
        v->stallArmed = true;
        v->stallTimer.expires_at(due);
        v->stallTimer.async_wait(asio::bind_executor(v->strand, [this, v](const boost::system::error_code& ec) {
            v->stallArmed = false;
            if (ec || v->closed || !v->inbound.midFrame())
                return;
            const LiveServiceOptions& o = owner_.options_;
            const int64_t now = nowMs();
            const int64_t partial = v->partialSince.load();
            if (partial != 0 && now - partial >= o.progressWindowMs &&
                v->sent.below(o.progressFloorBytesPerSecond, now, o.progressWindowMs)) {
                logout("live viewer %s: its frame trickles, fewer than %llu bytes a second over %lld ms, closing",
                       v->peer.c_str(), static_cast<unsigned long long>(o.progressFloorBytesPerSecond),
                       static_cast<long long>(o.progressWindowMs));
                lost(v);
                return;
            }
            auto due = v->lastByteAt + std::chrono::milliseconds(o.partialFrameTimeoutMs);
            // Looked at again once its window is whole, then each second.
            const auto check = std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(std::max<int64_t>(
                                   partial + o.progressWindowMs - now, RateWindow::kBucketMs));
            if (std::chrono::steady_clock::now() < due) {
                armStall(v, std::min(due, check));
                return;
            }
            logout("live viewer %s: no byte of its frame for %d ms, closing", v->peer.c_str(),
                   owner_.options_.partialFrameTimeoutMs);
            lost(v);
        }));
    }

    static int64_t steadyMs(std::chrono::steady_clock::time_point t)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    }

    // The viewer's strand: an error or a bad frame ends the viewer.
    void lost(const std::shared_ptr<Viewer>& v)
    {
        if (v->closed.exchange(true))
            return;
        boost::system::error_code ec;
        v->socket.close(ec);
        v->stallTimer.cancel();
        asio::post(control_, [this, v] { remove(v); });
    }

    // Control strand: closes the socket on its strand (pending operations
    // end there) whatever else holds the viewer.
    void closeSocket(const std::shared_ptr<Viewer>& v)
    {
        if (v->closed.exchange(true))
            return;
        asio::post(v->strand, [v] {
            boost::system::error_code ec;
            v->socket.close(ec);
            v->stallTimer.cancel();
        });
    }

    // Control strand.
    void remove(const std::shared_ptr<Viewer>& v)
    {
        closeSocket(v);
        if (std::find(viewers_.begin(), viewers_.end(), v) == viewers_.end())
            return;
        size_t released;
        {
            std::lock_guard<std::mutex> lock(v->lock);
            released = v->queue.dropWaiting();
        }
        // A viewer that was behind held up to its queue's limit in frames of
        // a few KB: the allocator keeps such blocks unless asked.
        if (released >= kTrimAfterBytes || v->fellBehind)
            malloc_trim(0);
        std::erase(viewers_, v);
        owner_.viewerCount_.store(static_cast<int>(viewers_.size()));
        if (viewers_.empty() && state_ != State::idle) {
            logout("live service: the last viewer left, the stream stops");
            state_ = State::idle;
            owner_.dropStream();
        }
    }

    LiveService& owner_;
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_{context_.get_executor()};
    Strand control_;
    tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    PacketHandover handover_;
    std::vector<PacketHandover::Item> taken_;  // control strand
    // The control strand's state.
    std::vector<std::shared_ptr<Viewer>> viewers_;  // in connection order
    State state_ = State::idle;
    uint64_t generation_ = 0;  // the registration that streams
    Json::Value header_;
    std::chrono::steady_clock::time_point lastKeyRequest_{};
};

LiveService::LiveService(components::ScreenEncodeService& encoder, LiveServiceOptions options)
    : encoder_(encoder), options_(std::move(options))
{
}

LiveService::~LiveService() { stop(); }

bool LiveService::start()
{
    if (started_)
        return false;
    started_ = true;
    io_ = std::make_unique<Io>(*this);
    std::string error;
    if (!io_->listen(error)) {
        logout("bind failed: %s", error.c_str());
        io_.reset();
        return false;
    }
    registrationThread_ = std::thread([this] { registrationThread(); });
    int threads = options_.ioThreads;
    if (threads <= 0)
        threads = int(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u));
    for (int i = 0; i < threads; ++i)
        ioThreads_.emplace_back([this] { io_->run(); });
    return true;
}

void LiveService::stop()
{
    if (registrationThread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(orderLock_);
            quit_ = true;
        }
        orderChanged_.notify_all();
        registrationThread_.join();  // removes the consumer: no callback after this
    }
    if (!ioThreads_.empty()) {
        io_->shutdown();
        for (std::thread& t : ioThreads_)
            t.join();
        ioThreads_.clear();
        logout("LiveService main_loop returned");
    }
    io_.reset();
}

void LiveService::wantStream()
{
    {
        std::lock_guard<std::mutex> lock(orderLock_);
        wanted_ = true;
        ++wantedStart_;
    }
    orderChanged_.notify_all();
}

void LiveService::dropStream()
{
    {
        std::lock_guard<std::mutex> lock(orderLock_);
        wanted_ = false;
    }
    orderChanged_.notify_all();
}

void LiveService::registrationThread()
{
    int64_t handle = 0;
    uint64_t generation = 0;
    uint64_t doneStart = 0;
    // The latest registration that the encoder ended (kind 3).
    auto voided = std::make_shared<std::atomic<uint64_t>>(0);
    std::unique_lock<std::mutex> lock(orderLock_);
    for (;;) {
        orderChanged_.wait(lock, [&] {
            return quit_ || (wanted_ && wantedStart_ != doneStart) || (!wanted_ && handle != 0);
        });
        if (quit_)
            break;
        if (!wanted_) {
            int64_t h = handle;
            handle = 0;
            lock.unlock();
            encoder_.removeConsumer(h);
            lock.lock();
            continue;
        }
        uint64_t target = wantedStart_;
        lock.unlock();
        Json::Value header;
        bool alive = handle != 0 && voided->load() < generation && encoder_.getHeader(header);
        if (!alive) {
            if (handle != 0)
                encoder_.removeConsumer(handle);  // void: changes nothing
            handle = 0;
            uint64_t g = ++generation;
            Io* io = io_.get();
            handle = encoder_.addConsumer([io, g, voided](int kind, const char* data, int size, bool keyFrame) {
                if (kind == 2) {
                    Json::Value message(Json::objectValue);
                    message["keyFrame"] = keyFrame;
                    if (auto frame = packLiveFrame(kLiveData, message, data, size))
                        io->handOver({g, std::move(frame), keyFrame});
                } else if (kind == 3) {
                    voided->store(g);
                    io->handOver({g, nullptr, false});
                }
            });
            if (handle != 0)
                ++registrations_;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.descriptionWaitMs);
            while (handle != 0 && !encoder_.getHeader(header) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            alive = handle != 0 && encoder_.getHeader(header);
            if (!alive && handle != 0) {
                encoder_.removeConsumer(handle);
                handle = 0;
            }
        }
        if (alive)
            io_->post([this, g = generation, header] { io_->onStreamReady(g, header); });
        else
            io_->post([this] { io_->onStreamFailed(); });
        lock.lock();
        doneStart = target;
    }
    lock.unlock();
    if (handle != 0)
        encoder_.removeConsumer(handle);
}
