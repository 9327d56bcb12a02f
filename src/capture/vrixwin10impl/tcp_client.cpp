#include "capture/vrixwin10impl/tcp_client.h"
#include "capture/vrixwin10impl/tcp_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <exception>

namespace asio = boost::asio;

TcpClient::TcpClient(asio::io_context& io, TcpServer& server) : io_(io), socket_(io), server_(server) {}

void TcpClient::send(std::shared_ptr<MyBuffer> packet)
{
    asio::post(io_, [self = shared_from_this(), packet = std::move(packet)]() mutable {
        self->doSend(std::move(packet));
    });
}

void TcpClient::doSend(std::shared_ptr<MyBuffer> packet)
{
    if (closed_ || !packet)
        return;
    bool wasEmpty;
    bool overfull;
    {
        MyMutexLocker lock(queueMutex_);
        overfull = queuedBytes_ + packet->getLen() > kMaxQueuedBytes;
        wasEmpty = queue_.empty();
        if (!overfull) {
            queuedBytes_ += packet->getLen();
            queue_.push_back(std::move(packet));
        }
    }
    if (overfull) {
        // It does not read: holding its announcements would grow forever.
        server_.removeClient(shared_from_this());
        return;
    }
    if (wasEmpty)
        startWrite();
}

void TcpClient::startWrite()
{
    std::shared_ptr<MyBuffer> front;
    {
        MyMutexLocker lock(queueMutex_);
        if (queue_.empty())
            return;
        front = queue_.front();
    }
    asio::async_write(socket_, asio::buffer(front->getBuffer(), static_cast<size_t>(front->getLen())),
                      [self = shared_from_this(), front](const boost::system::error_code& error, size_t) {
                          self->onWrite(error);
                      });
}

void TcpClient::onWrite(const boost::system::error_code& error)
{
    if (error) {
        server_.removeClient(shared_from_this());
        return;
    }
    bool more;
    {
        MyMutexLocker lock(queueMutex_);
        if (!queue_.empty()) {
            queuedBytes_ -= queue_.front()->getLen();
            queue_.pop_front();
        }
        more = !queue_.empty();
    }
    if (more && !closed_)
        startWrite();
}

void TcpClient::startRead()
{
    socket_.async_read_some(asio::buffer(readBuffer_),
                            [self = shared_from_this()](const boost::system::error_code& error, size_t bytes) {
                                self->onRead(error, bytes);
                            });
}

void TcpClient::onRead(const boost::system::error_code& error, size_t bytes)
{
    if (error) {
        server_.removeClient(shared_from_this());
        return;
    }
    bool good;
    try {
        received_.append(readBuffer_.data(), static_cast<int>(bytes));
        good = takePackets();
    } catch (const std::exception&) {
        good = false;  // allocation failure inside a handler
    }
    if (!good) {
        server_.removeClient(shared_from_this());
        return;
    }
    startRead();
}

bool TcpClient::takePackets()
{
    LinkPacket packet;
    for (;;) {
        switch (received_.next(packet)) {
        case LinkRead::wait:
            return true;
        case LinkRead::bad:
            return false;
        case LinkRead::keepAlive:
        case LinkRead::passedOver:
            break;
        case LinkRead::packet:
            server_.onMessage(*this, packet.cmd, packet.msg, packet.payload, packet.payloadLength);
            break;
        }
    }
}

void TcpClient::closeSocket()
{
    if (closed_)
        return;
    closed_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}
