#pragma once
// A scripted viewer of the live-stream connection: POSIX socket, blocking
// reads with a time-out, frames split into class name, message and payload.
#include "capture/common/framed_packet.h"

#include <json/value.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct LiveFrame {
    std::string className;  // short name, without the prefix
    Json::Value header, message;
    std::string payload;
};

class LiveViewer {
public:
    // address: dotted IPv4, e.g. "127.0.0.1". receiveBufferBytes > 0: a
    // receive window that small, set before connecting.
    // sourceAddress: the viewer's own address (dotted), else the system's choice.
    bool connectTo(const std::string& address, uint16_t port, int receiveBufferBytes = 0,
                   const char* sourceAddress = nullptr)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && receiveBufferBytes > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
        if (fd_ >= 0 && sourceAddress) {
            sockaddr_in own{};
            own.sin_family = AF_INET;
            inet_pton(AF_INET, sourceAddress, &own.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0)
                return false;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~LiveViewer() { closeNow(); }
    void closeNow()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool sendBytes(const std::string& bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }

    // The next frame; false on a time-out or when the server closed.
    bool next(LiveFrame& out, int timeoutMs = 30000)
    {
        std::string word;
        if (!readExactly(4, word, timeoutMs))
            return false;
        uint32_t total = le(word.data());
        if (total == 0)
            return next(out, timeoutMs);
        std::string rest;
        if (!readExactly(total, rest, timeoutMs))
            return false;
        uint32_t headerLength = le(rest.data());
        parseJsonText(rest.data() + 4, headerLength, out.header);
        std::string cls = out.header["className"].asString();
        out.className = cls.substr(cls.rfind('.') + 1);
        std::string inner = out.header["msgJson"].asString();
        parseJsonText(inner.data(), inner.size(), out.message);
        out.payload = rest.substr(4 + headerLength);
        return true;
    }
    // The next "MsgLiveData", skipping others; false on time-out.
    bool nextData(LiveFrame& out, int timeoutMs = 30000)
    {
        while (next(out, timeoutMs))
            if (out.className == "MsgLiveData")
                return true;
        return false;
    }
    // True when the server closed the connection within the time (what
    // arrives before is read and dropped).
    // True once the server's end (or reset) is read within the time; what
    // the stream had queued before it is read and dropped on the way.
    bool closedByServer(int timeoutMs = 30000)
    {
        std::vector<char> buffer(65536);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    return true;
            }
        }
        return false;
    }
    // Bytes that arrive within the time, without parsing. Stops at a frame
    // boundary only by chance: use it before closing or with next() never
    // after it (the stream may be cut mid-frame).
    size_t drain(int timeoutMs)
    {
        size_t total = 0;
        char buffer[65536];
        pollfd p{fd_, POLLIN, 0};
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline && ::poll(&p, 1, 20) > 0) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            total += size_t(n);
        }
        return total;
    }
    int fd() const { return fd_; }

private:
    static uint32_t le(const char* p)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    bool readExactly(size_t n, std::string& out, int timeoutMs)
    {
        out.resize(n);
        size_t have = 0;
        while (have < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                return false;
            ssize_t got = ::recv(fd_, out.data() + have, n - have, 0);
            if (got <= 0)
                return false;
            have += size_t(got);
        }
        return true;
    }
    int fd_ = -1;
};
