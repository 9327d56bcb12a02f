#pragma once
// The client side of the capture link: one TCP connection to the capture
// program with a writer thread (queued packets) and a reader thread
// (framed packets handed to the message callback).
//
// Threads: connectLink, sendMessage and closeLink run on the owner's thread
// (sendMessage on any thread); the callback runs on the reader thread for
// event 10 and on each of the two threads, as its last act, for event 11.
#include "capture/common/link_reader.h"
#include "capture/common/my_buffer.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>

constexpr int kLinkEventMessage = 10;  // a packet arrived
constexpr int kLinkEventEnded = 11;    // the thread's link loop ended (empty command, no message)

// (event, command, message or null, payload, payload length, user)
using LinkMessageCallback = void (*)(int event, const std::string& cmd, const Json::Value* msg,
                                     const char* payload, int payloadLength, void* user);

class LinkClient {
public:
    LinkClient(LinkMessageCallback callback, void* user);
    // Closes the link (joins both threads) unless the reader already took over.
    ~LinkClient();
    LinkClient(const LinkClient&) = delete;
    LinkClient& operator=(const LinkClient&) = delete;

    // Connects to `ipv4`:`port`, retrying a refused connect every 100 ms
    // until `budgetMs` is spent, then starts the writer and the reader. False
    // when already connected or when no connect succeeded in time.
    bool connectLink(const char* ipv4, uint16_t port, int budgetMs = 3000);
    // Queues {"cmd","msg"} as one packet; returns the bytes queued, 0 when
    // the link is stopped.
    int sendMessage(const std::string& cmd, const Json::Value& msg);
    // Stops both threads: shutdown of the socket wakes them, they are joined,
    // then the socket is closed. Must not run on the reader thread.
    void closeLink();
    // closeLink for the reader thread itself (a callback that ends the
    // link): stops the link without joining; when the reader has left its
    // loop it joins the writer, closes the socket, detaches itself and calls
    // release(arg) as its very last act (release may delete this object).
    void closeLinkFromReader(void (*release)(void*), void* arg);
    bool onReaderThread() const { return readerId_.load() == std::this_thread::get_id(); }

private:
    void readerThread();
    void writerThread();
    // Hands every whole packet received to the callback; false on a bad
    // one or once stopped.
    bool takePackets();
    void dropQueue();

    LinkMessageCallback callback_;
    void* user_;
    std::atomic<bool> stop_{true};
    int fd_ = -1;
    std::mutex threadsMutex_;  // held while the threads are created; each takes it once at start
    std::thread writer_;
    std::thread reader_;
    std::atomic<std::thread::id> readerId_{};
    std::counting_semaphore<1000> queued_{0};
    std::mutex queueMutex_;  // guards queue_, queuedBytes_, signalled_
    std::deque<std::unique_ptr<MyBuffer>> queue_;
    int64_t queuedBytes_ = 0;
    int signalled_ = 0;  // releases of queued_ not yet taken (never above its maximum)
    LinkReader receive_{LinkEnd::library};  // reader thread only
    void (*release_)(void*) = nullptr;  // reader thread only
    void* releaseArg_ = nullptr;
};
