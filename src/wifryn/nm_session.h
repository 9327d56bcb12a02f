#pragma once
// One NetworkManager client for the length of one library call. It runs on a
// private GMainContext pushed as the calling thread's default, so calls on
// several threads never share a context; the destructor releases the client
// and drains the context before popping it. Not movable; one thread only.
#include <NetworkManager.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wifryn {

// The result of one asynchronous libnm call, filled by its ready callback.
struct PendingCall {
    GAsyncResult* result = nullptr;
    ~PendingCall();
};

class NmSession {
public:
    static constexpr int kCallTimeoutMs = 5000;

    NmSession();
    ~NmSession();
    NmSession(const NmSession&) = delete;
    NmSession& operator=(const NmSession&) = delete;

    // Creates the client. False, with the reason set, when the system bus or
    // NetworkManager is not there.
    bool connect();
    NMClient* client() const { return client_; }

    // Iterates the context until `done` holds or `timeoutMs` passed; true
    // when `done` held.
    bool runUntil(const std::function<bool()>& done, int timeoutMs);

    // Starts one asynchronous call (`start` gets the cancellable, callback and
    // its data) and waits for its result. Null after `timeoutMs`, with the
    // call cancelled and "timed out" set as the reason.
    using Starter = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;
    std::shared_ptr<PendingCall> call(const Starter& start, int timeoutMs = kCallTimeoutMs);

private:
    void drain();

    GMainContext* context_ = nullptr;
    NMClient* client_ = nullptr;
    std::vector<GCancellable*> cancellables_;  // one per call, cancelled at the end
};

// The reason text of a failed libnm call; frees the error.
std::string takeErrorMessage(GError* error);

}  // namespace wifryn
