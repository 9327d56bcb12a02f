#pragma once
// The capture program's link server: accepts any number of clients on the
// loopback address, keeps each one's frame rate, runs the capturer at the
// highest of them and hands every announcement to all clients.
//
// Threads: everything runs on the thread that calls run() (the I/O thread)
// except broadcast(), which any thread may call. Locks: the client list
// lock is taken by accept, removal, broadcast, maxFrameRate and
// clientCount; it is never held while a client's queue lock is taken
// (broadcast only posts work to the I/O thread).
#include "capture/common/my_mutex.h"
#include "capture/vrixwin10impl/link_interfaces.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TcpClient;

class TcpServer : public AnnouncementSink {
public:
    TcpServer();
    ~TcpServer() override;
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // The capturer that rate changes go to; set before run() (it is made
    // after the server, whose broadcast it announces to).
    void setCapture(FrameRateControl* capture) { capture_ = capture; }

    // Opens, binds (address reuse on) and listens (SOMAXCONN) on
    // `ipv4`:`port` (0: an ephemeral port, see port()). False on any failure
    // (port in use).
    bool listen(const std::string& ipv4, uint16_t port);
    uint16_t port() const;
    boost::asio::io_context& ioContext() { return io_; }

    // Accepts and serves on the calling thread until stop(). An exception
    // escaping a handler is caught and the loop goes on.
    void run();
    // I/O thread: closes the acceptor, drops every client, ends run().
    void stop();

    void broadcast(std::shared_ptr<MyBuffer> packet) override;
    // The highest frame rate over the clients, 0 without clients.
    int maxFrameRate();
    size_t clientCount();

    // I/O thread, from the clients:
    // Finds the client, closes its socket once and erases it, then
    // recomputes the rate (also when it was already removed).
    void removeClient(const std::shared_ptr<TcpClient>& client);
    void onMessage(TcpClient& client, const std::string& cmd, const Json::Value& msg, const char* payload,
                   int payloadLength);
    void onClientClosed(TcpClient& client);

private:
    void startAccept();
    void onAccept(const std::shared_ptr<TcpClient>& client, const boost::system::error_code& error);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer acceptRetry_;  // back-off after an accept error (EMFILE)
    std::vector<std::shared_ptr<TcpClient>> clients_;  // in connection order
    MyMutex clientsMutex_;
    FrameRateControl* capture_ = nullptr;
    bool stopped_ = false;  // I/O thread only
};
