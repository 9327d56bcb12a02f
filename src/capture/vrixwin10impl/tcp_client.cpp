#include "capture/vrixwin10impl/tcp_client.h"
#include "capture/common/capture_link.h"
#include "capture/common/framed_packet.h"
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
    received_->appendBuffer(readBuffer_.data(), static_cast<int>(bytes));
    int consumed;
    do {
        try {
            consumed = parseMessage();
        } catch (const std::exception&) {
            consumed = -1;  // allocation failure inside a handler
        }
    } while (consumed > 0);
    if (consumed < 0) {
        server_.removeClient(shared_from_this());
        return;
    }
    startRead();
}

int TcpClient::parseMessage()
{
    const int buffered = received_->getLen();
    const char* data = received_->getBuffer();
    if (buffered < kFrameWordBytes)
        return 0;
    const uint32_t total = readFrameWord(data);
    if (total == 0) {
        received_->eraseData(kFrameWordBytes);  // keep-alive word
        return kFrameWordBytes;
    }
    if (buffered < 2 * kFrameWordBytes)
        return 0;
    if (total < 4 || total > kLinkTotalMax)
        return -1;
    const uint32_t headerLength = readFrameWord(data + kFrameWordBytes);
    if (headerLength > total - 4)
        return -1;
    const int frameBytes = static_cast<int>(total) + kFrameWordBytes;
    if (buffered < frameBytes) {
        reserveKeepingContent(received_, frameBytes);
        return 0;
    }
    const char* headerText = data + 2 * kFrameWordBytes;
    Json::Value header;
    if (!parseJsonText(headerText, headerLength, header) || !header.isObject() || !header.isMember("cmd") ||
        !header.isMember("msg"))
        return -1;
    const Json::Value& cmd = header["cmd"];
    // A command that is not text names no command of ours.
    server_.onMessage(*this, cmd.isString() ? cmd.asString() : std::string(), header["msg"],
                      headerText + headerLength, static_cast<int>(total - 4 - headerLength));
    received_->eraseData(frameBytes);
    return frameBytes;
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
