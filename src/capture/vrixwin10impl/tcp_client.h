#pragma once
// One link connection of the capture program. Held by shared references:
// the server's list, each pending read or write, and each posted send.
//
// Threads: I/O thread for everything except send(), which any thread may
// call. The send queue has its own lock; frameRate is I/O-thread only.
#include "capture/common/link_reader.h"
#include "capture/common/my_buffer.h"
#include "capture/common/my_mutex.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>

class TcpServer;

class TcpClient : public std::enable_shared_from_this<TcpClient> {
public:
    // A client that never asks counts as this rate in the maximum (fps).
    static constexpr int kDefaultFrameRate = 5;
    // A client with more than this queued (it does not read) is dropped.
    static constexpr int64_t kMaxQueuedBytes = 1 << 20;

    TcpClient(boost::asio::io_context& io, TcpServer& server);

    boost::asio::ip::tcp::socket& socket() { return socket_; }
    int frameRate = kDefaultFrameRate;  // frames per second, 0..60

    // Queues `packet` for writing; returns at once.
    void send(std::shared_ptr<MyBuffer> packet);
    void startRead();
    // Closes the socket the first time; later calls do nothing.
    void closeSocket();

private:
    void doSend(std::shared_ptr<MyBuffer> packet);
    void startWrite();
    void onWrite(const boost::system::error_code& error);
    void onRead(const boost::system::error_code& error, size_t bytes);
    // Hands every whole packet received to the server; false on a bad one.
    bool takePackets();

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::socket socket_;
    MyMutex queueMutex_;  // guards queue_ and queuedBytes_
    std::deque<std::shared_ptr<MyBuffer>> queue_;
    int64_t queuedBytes_ = 0;
    std::array<char, 16384> readBuffer_{};
    LinkReader received_{LinkEnd::program};  // bytes not yet parsed
    TcpServer& server_;
    bool closed_ = false;
};
