#include "hub/live/live_service.h"

#include "hub/live/live_frame.h"
#include "platform/logger.h"

// Boost 1.74's asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr size_t kReadBlockBytes = 16384;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr auto kKeyFrameRequestGap = std::chrono::seconds(1);

struct Queued {
    std::shared_ptr<MyBuffer> frame;
    bool data = false;  // "MsgLiveData": may be dropped while waiting
};

// One viewer; held by the list and by its pending operations. I/O thread.
struct Viewer {
    explicit Viewer(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::string peer;
    uint32_t address = 0;  // network order
    std::deque<Queued> queue;  // the first `inFlight` are being written
    size_t inFlight = 0;
    size_t waitingDataBytes = 0;  // "MsgLiveData" bytes queued and not in flight
    LiveInboundScanner inbound;  // what the viewer sends, parsed and dropped
    std::array<char, kReadBlockBytes> block{};
    bool opened = false;        // got "MsgLiveOpen" of the running stream
    bool awaitingKey = true;    // packets start at a key frame
    int droppedFrames = 0;      // in the current behind episode
    bool closed = false;
};

}  // namespace

// Everything the I/O thread owns.
class LiveService::Io {
public:
    explicit Io(LiveService& owner) : owner_(owner), acceptor_(context_), retry_(context_) {}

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
        accept();
        return true;
    }

    void run()
    {
        try {
            context_.run();
        } catch (const std::exception& e) {
            logout("LiveService: %s", e.what());
        }
        logout("LiveService main_loop returned");
    }

    // Any thread: closes everything on the I/O thread and ends run().
    void shutdown()
    {
        asio::post(context_, [this] {
            boost::system::error_code ec;
            acceptor_.close(ec);
            retry_.cancel();
            for (auto& v : viewers_) {
                v->closed = true;
                v->socket.close(ec);
            }
            viewers_.clear();
            owner_.viewerCount_.store(0);
            guard_.reset();
            context_.stop();
        });
    }

    template <typename F>
    void post(F&& f)
    {
        asio::post(context_, std::forward<F>(f));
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
                open(*v);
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
                close(v);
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
                enqueue(v, frame, false);
            }
        }
    }

    void onPacket(uint64_t generation, const std::shared_ptr<MyBuffer>& frame, bool keyFrame)
    {
        if (state_ != State::streaming || generation != generation_ || !frame)
            return;
        for (auto& v : viewers_)
            if (v->opened)
                queuePacket(v, frame, keyFrame);
    }

private:
    enum class State { idle, starting, streaming };

    void accept()
    {
        acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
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
        const auto fromAddress = std::count_if(viewers_.begin(), viewers_.end(),
                                               [address](const auto& v) { return v->address == address; });
        if (int(viewers_.size()) >= owner_.options_.maxViewers) {
            logout("live viewer %s refused: %zu viewers, the most at once", peerText.c_str(), viewers_.size());
            socket.close(ec);
            return;
        }
        if (fromAddress >= owner_.options_.maxViewersPerAddress) {
            logout("live viewer %s refused: %d viewers from this address, the most one address may hold",
                   peerText.c_str(), int(fromAddress));
            socket.close(ec);
            return;
        }
        socket.set_option(tcp::no_delay(true), ec);
        auto viewer = std::make_shared<Viewer>(std::move(socket));
        viewer->peer = peerText;
        viewer->address = address;
        viewers_.push_back(viewer);
        owner_.viewerCount_.store(static_cast<int>(viewers_.size()));
        read(viewer);
        if (state_ == State::streaming) {
            open(*viewer);
        } else if (state_ == State::idle) {
            state_ = State::starting;
            owner_.wantStream();
        }
    }

    void open(Viewer& v)
    {
        v.opened = true;
        v.awaitingKey = true;
        enqueue(findShared(v), packLiveFrame(kLiveOpen, header_, nullptr, 0), false);
        owner_.encoder_.requestKeyFrame();
    }

    std::shared_ptr<Viewer> findShared(Viewer& v)
    {
        for (auto& s : viewers_)
            if (s.get() == &v)
                return s;
        return nullptr;
    }

    void queuePacket(const std::shared_ptr<Viewer>& v, const std::shared_ptr<MyBuffer>& frame, bool keyFrame)
    {
        if (v->awaitingKey && !keyFrame) {
            if (v->droppedFrames > 0) {
                ++v->droppedFrames;
                ++owner_.droppedFrames_;
            }
            return;
        }
        size_t length = size_t(frame->getLen());
        if (v->waitingDataBytes != 0 && v->waitingDataBytes + length > owner_.options_.viewerQueueLimitBytes) {
            // Behind: drop what waits and everything up to the next key
            // frame; a key frame that passes the limit is that frame.
            int dropped = 0;
            for (size_t i = v->inFlight; i < v->queue.size();) {
                if (v->queue[i].data) {
                    v->queue.erase(v->queue.begin() + static_cast<std::ptrdiff_t>(i));
                    ++dropped;
                } else {
                    ++i;
                }
            }
            v->waitingDataBytes = 0;
            v->droppedFrames += dropped;
            owner_.droppedFrames_ += dropped;
            if (!keyFrame) {
                ++v->droppedFrames;
                ++owner_.droppedFrames_;
                v->awaitingKey = true;
                auto now = std::chrono::steady_clock::now();
                if (now - lastKeyRequest_ >= kKeyFrameRequestGap) {
                    lastKeyRequest_ = now;
                    owner_.encoder_.requestKeyFrame();
                }
                return;
            }
        }
        if (keyFrame) {
            v->awaitingKey = false;
            if (v->droppedFrames > 0) {
                logout("live viewer %s behind: %d frames dropped", v->peer.c_str(), v->droppedFrames);
                v->droppedFrames = 0;
            }
        }
        enqueue(v, frame, true);
    }

    void enqueue(const std::shared_ptr<Viewer>& v, const std::shared_ptr<MyBuffer>& frame, bool data)
    {
        if (!v || v->closed || !frame)
            return;
        v->queue.push_back({frame, data});
        if (data)
            v->waitingDataBytes += size_t(frame->getLen());
        if (v->inFlight == 0)
            write(v);
    }

    // Gathers waiting frames, front first, until past writeGatherBytes.
    void write(const std::shared_ptr<Viewer>& v)
    {
        std::vector<asio::const_buffer> buffers;
        size_t total = 0;
        size_t n = 0;
        while (n < v->queue.size() && (n == 0 || total <= owner_.options_.writeGatherBytes)) {
            const Queued& q = v->queue[n];
            buffers.emplace_back(q.frame->getBuffer(), size_t(q.frame->getLen()));
            total += size_t(q.frame->getLen());
            if (q.data)
                v->waitingDataBytes -= size_t(q.frame->getLen());
            ++n;
        }
        if (n == 0)
            return;
        v->inFlight = n;
        asio::async_write(v->socket, buffers, [this, v](const boost::system::error_code& ec, size_t) {
            if (v->closed)
                return;
            if (ec) {
                close(v);
                return;
            }
            v->queue.erase(v->queue.begin(), v->queue.begin() + static_cast<std::ptrdiff_t>(v->inFlight));
            v->inFlight = 0;
            if (!v->queue.empty())
                write(v);
        });
    }

    void read(const std::shared_ptr<Viewer>& v)
    {
        v->socket.async_read_some(asio::buffer(v->block), [this, v](const boost::system::error_code& ec, size_t n) {
            if (v->closed)
                return;
            if (ec) {
                close(v);
                return;
            }
            if (!v->inbound.feed(v->block.data(), n)) {
                logout("live viewer %s: bad frame", v->peer.c_str());
                close(v);
                return;
            }
            read(v);
        });
    }

    void close(const std::shared_ptr<Viewer>& v)
    {
        if (v->closed)
            return;
        v->closed = true;
        boost::system::error_code ec;
        v->socket.close(ec);
        std::erase(viewers_, v);
        owner_.viewerCount_.store(static_cast<int>(viewers_.size()));
        if (viewers_.empty() && state_ != State::idle) {
            state_ = State::idle;
            owner_.dropStream();
        }
    }

    LiveService& owner_;
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_{context_.get_executor()};
    tcp::acceptor acceptor_;
    asio::steady_timer retry_;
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
    ioThread_ = std::thread([this] { io_->run(); });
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
    if (ioThread_.joinable()) {
        io_->shutdown();
        ioThread_.join();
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
                    auto frame = packLiveFrame(kLiveData, message, data, size);
                    io->post([io, g, frame, keyFrame] { io->onPacket(g, frame, keyFrame); });
                } else if (kind == 3) {
                    voided->store(g);
                    io->post([io, g] { io->onStreamClosed(g); });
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
