#include "capture/vrixwin10impl/tcp_server.h"
#include "capture/vrixwin10impl/tcp_client.h"
#include "capture/common/link_reader.h"

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <chrono>
#include <exception>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
}

TcpServer::TcpServer() : acceptor_(io_), acceptRetry_(io_) {}

TcpServer::~TcpServer()
{
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    MyMutexLocker lock(clientsMutex_);
    for (auto& client : clients_)
        client->closeSocket();
    clients_.clear();
}

bool TcpServer::listen(const std::string& ipv4, uint16_t port)
{
    boost::system::error_code error;
    const auto address = asio::ip::make_address_v4(ipv4, error);
    if (error)
        return false;
    const tcp::endpoint endpoint(address, port);
    acceptor_.open(endpoint.protocol(), error);
    if (!error)
        acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor_.bind(endpoint, error);
    if (!error)
        acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        return false;
    }
    return true;
}

uint16_t TcpServer::port() const
{
    boost::system::error_code error;
    const auto endpoint = acceptor_.local_endpoint(error);
    return error ? 0 : endpoint.port();
}

void TcpServer::run()
{
    startAccept();
    for (;;) {
        try {
            io_.run();
            return;
        } catch (const std::exception&) {
            // A handler failed (allocation): the other clients keep their link.
        }
    }
}

void TcpServer::stop()
{
    stopped_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    acceptRetry_.cancel();
    std::vector<std::shared_ptr<TcpClient>> clients;
    {
        MyMutexLocker lock(clientsMutex_);
        clients.swap(clients_);
    }
    for (auto& client : clients)
        client->closeSocket();
    io_.stop();
}

void TcpServer::startAccept()
{
    if (stopped_ || !acceptor_.is_open())
        return;
    auto client = std::make_shared<TcpClient>(io_, *this);
    acceptor_.async_accept(client->socket(),
                           [this, client](const boost::system::error_code& error) { onAccept(client, error); });
}

void TcpServer::onAccept(const std::shared_ptr<TcpClient>& client, const boost::system::error_code& error)
{
    if (error == asio::error::operation_aborted || stopped_)
        return;
    if (error) {
        // Out of descriptors and the like: an immediate retry would spin.
        acceptRetry_.expires_after(kAcceptRetry);
        acceptRetry_.async_wait([this](const boost::system::error_code& e) {
            if (!e)
                startAccept();
        });
        return;
    }
    {
        MyMutexLocker lock(clientsMutex_);
        clients_.push_back(client);
    }
    client->startRead();
    startAccept();
}

void TcpServer::broadcast(std::shared_ptr<MyBuffer> packet)
{
    MyMutexLocker lock(clientsMutex_);
    for (auto& client : clients_)
        client->send(packet);
}

int TcpServer::maxFrameRate()
{
    MyMutexLocker lock(clientsMutex_);
    int rate = 0;
    for (auto& client : clients_)
        rate = std::max(rate, client->frameRate);
    return rate;
}

size_t TcpServer::clientCount()
{
    MyMutexLocker lock(clientsMutex_);
    return clients_.size();
}

void TcpServer::removeClient(const std::shared_ptr<TcpClient>& client)
{
    {
        MyMutexLocker lock(clientsMutex_);
        auto it = std::find(clients_.begin(), clients_.end(), client);
        if (it != clients_.end()) {
            client->closeSocket();
            clients_.erase(it);
        }
    }
    onClientClosed(*client);
}

void TcpServer::onMessage(TcpClient& client, const std::string& cmd, const Json::Value& msg, const char*, int)
{
    int rate = 0;
    // Other commands, and a rate that is no int (text, array, object, beyond
    // the int range), leave the message without effect; the client stays.
    if (!frameRateRequest(cmd, msg, rate))
        return;
    client.frameRate = rate;
    if (capture_ != nullptr)
        capture_->setFrameRate(maxFrameRate());
}

void TcpServer::onClientClosed(TcpClient&)
{
    if (!stopped_ && capture_ != nullptr)
        capture_->setFrameRate(maxFrameRate());
}
