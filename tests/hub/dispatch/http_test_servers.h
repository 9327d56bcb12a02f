#pragma once
// HTTP servers for download tests, made on the calling thread's network (so
// a test inside a namespace gets them there): python3's http.server over a
// folder, a server that answers with headers and a few bytes and then
// stalls, and one whose answers a test writes. Listening on an ephemeral port of the given address.
#include "platform/spawn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PythonHttpServer {
public:
    PythonHttpServer(const std::filesystem::path& folder, const std::string& address)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        SpawnRequest request;
        request.program = "/usr/bin/python3";  // the system one, which the set-up installs
        request.arguments = {"-u", "-m", "http.server", "0", "--bind", address, "--directory", folder.string()};
        request.stdoutFd = out[1];
        process_ = spawnProcess(request);
        ::close(out[1]);
        // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
        // A loaded machine under the sanitizer pass (which preloads Mesa's
        // driver into every process) has taken over 10 s to get there.
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (process_ && std::chrono::steady_clock::now() < end && line.find(") ...") == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c[256];
            const ssize_t n = ::read(out[0], c, sizeof c);
            if (n <= 0)
                break;
            line.append(c, static_cast<size_t>(n));
        }
        // Kept open until the end: python3 writes the line's end separately.
        output_ = out[0];
        const size_t at = line.find(" port ");
        if (at != std::string::npos)
            port_ = static_cast<uint16_t>(std::stoi(line.substr(at + 6)));
    }
    ~PythonHttpServer()
    {
        if (process_) {
            process_->signal(SIGTERM);
            process_->waitFor(5000);
        }
        if (output_ >= 0)
            ::close(output_);
    }
    uint16_t port() const { return port_; }

private:
    std::unique_ptr<ProcessHandle> process_;
    int output_ = -1;
    uint16_t port_ = 0;
};

class StallingHttpServer {
public:
    explicit StallingHttpServer(const std::string& address)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        socklen_t size = sizeof a;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 64) != 0
            || getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~StallingHttpServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : clients_)
            ::close(fd);
        if (listen_ >= 0)
            ::close(listen_);
    }
    uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            char request[4096];
            (void)!::recv(fd, request, sizeof request, 0);
            // No announced length: a size cap does not refuse it before it stalls.
            static const char head[] = "HTTP/1.0 200 OK\r\n\r\n0123456789";
            (void)!::send(fd, head, sizeof head - 1, MSG_NOSIGNAL);
            clients_.push_back(fd);
            ++connections_;
        }
    }

    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::vector<int> clients_;  // serve thread until joined
};

// A raw HTTP server: every connection is counted and answered by `answer`
// (given the request's first bytes) on its own thread (which may write for as long as it likes, until the
// server goes or the peer leaves). Listens on an ephemeral port of `address`
// ("::" listens on every IPv4 and IPv6 address).
class ScriptedHttpServer {
public:
    using Answer = std::function<void(int fd, const std::string& request, const std::atomic<bool>& stop)>;
    ScriptedHttpServer(const std::string& address, Answer answer) : answer_(std::move(answer))
    {
        sockaddr_storage s{};
        socklen_t size = 0;
        if (address.find(':') != std::string::npos) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&s);
            a->sin6_family = AF_INET6;
            inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
            size = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&s);
            a->sin_family = AF_INET;
            inet_pton(AF_INET, address.c_str(), &a->sin_addr);
            size = sizeof *a;
        }
        listen_ = ::socket(s.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int no = 0;
        if (s.ss_family == AF_INET6)
            setsockopt(listen_, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&s), size) != 0 || ::listen(listen_, 64) != 0
            || getsockname(listen_, reinterpret_cast<sockaddr*>(&s), &size) != 0)
            return;
        port_ = ntohs(s.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedHttpServer()
    {
        stop_ = true;
        stop_.notify_all();  // answers that hold their connection wait on it
        if (thread_.joinable())
            thread_.join();
        for (std::thread& t : answering_)
            t.join();
        if (listen_ >= 0)
            ::close(listen_);
    }
    uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }

    // Writes all of `text`; false when the peer went or the server stops.
    static bool sendAll(int fd, const std::string& text, const std::atomic<bool>& stop)
    {
        size_t at = 0;
        while (at < text.size() && !stop) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += static_cast<size_t>(n);
        }
        return at == text.size();
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++connections_;
            answering_.emplace_back([this, fd] {
                char request[4096];
                ssize_t got = 0;
                pollfd r{fd, POLLIN, 0};
                if (poll(&r, 1, 5000) > 0)
                    got = ::recv(fd, request, sizeof request, 0);
                answer_(fd, std::string(request, got > 0 ? static_cast<size_t>(got) : 0), stop_);
                ::close(fd);
            });
        }
    }

    Answer answer_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::vector<std::thread> answering_;  // serve thread until joined
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
};
