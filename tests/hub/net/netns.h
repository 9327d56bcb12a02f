#pragma once
// Two private network namespaces for one test: the server's and the
// clients'. Pair n is a veth whose server end v<n> holds 198.18.n.1/24 and
// whose client end v<n>p holds 198.18.n.2/24. Needs root; traffic never
// leaves the namespaces. Switching is per thread (setns): threads started
// while a thread is inside a namespace stay in it, sockets keep the
// namespace they were created in.
#include <string>

class NetNamespaces {
public:
    NetNamespaces() = default;
    ~NetNamespaces();
    NetNamespaces(const NetNamespaces&) = delete;
    NetNamespaces& operator=(const NetNamespaces&) = delete;

    // False (with `why`) when the namespaces cannot be made (not root...).
    bool create(std::string& why);
    // Adds veth pair n (0 or 1), both ends up; false on failure.
    bool addPair(int n);
    // Sets the client end of pair n down (the server end loses its carrier).
    bool setPeerDown(int n);

    int serverNs() const { return server_; }
    int clientNs() const { return client_; }

    // Runs a shell command inside namespace `ns`; true on exit status 0.
    bool run(int ns, const std::string& command);

    // Moves the calling thread into `ns` for its lifetime.
    class Enter {
    public:
        explicit Enter(int ns);
        ~Enter();
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;

    private:
        int original_;
    };

private:
    int original_ = -1;
    int server_ = -1;
    int client_ = -1;
};

// Dotted text -> network byte order.
unsigned ipv4(const char* dotted);
