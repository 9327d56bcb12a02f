/*
 * Turns libnm's asynchronous calls into blocking ones by iterating a private main context on the
 * calling thread. call() starts an operation and waits in runUntil() until onCallReady() has
 * stored the result or the deadline has fired. connect() takes the same path to create the client.
 * Teardown cancels, drains and only then pops the context, because late callbacks still need it to
 * run.
 */
#include "wifryn/nm_session.h"

#include "wifryn/last_error.h"

namespace wifryn {

namespace {

constexpr int kDrainTimeoutMs = 2000;

// The holder is a heap-allocated shared_ptr, so the PendingCall outlives a waiter that has given
// up, and a late result is freed with the last reference.
void onCallReady(GObject*, GAsyncResult* result, gpointer data) {
    auto* holder = static_cast<std::shared_ptr<PendingCall>*>(data);
    (*holder)->result = G_ASYNC_RESULT(g_object_ref(result));
    delete holder;
}

gboolean onDeadline(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

}  // namespace

PendingCall::~PendingCall() {
    if (result) g_object_unref(result);
}

std::string takeErrorMessage(GError* error) {
    if (!error) return "unknown error";
    std::string text = error->message ? error->message : "unknown error";
    g_error_free(error);
    return text;
}

NmSession::NmSession() : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
}

NmSession::~NmSession() {
    // Operations still in flight now finish as cancelled, so drain() can run their callbacks,
    // which free their holders.
    for (GCancellable* c : cancellables_) g_cancellable_cancel(c);
    drain();
    for (GCancellable* c : cancellables_) g_object_unref(c);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
}

void NmSession::drain() {
    if (client_) {
        // The busy watcher lives until every source the client attached to
        // our context is gone; only then may the context be dropped.
        GObject* watcher = nm_client_get_context_busy_watcher(client_);
        // GObject nulls this local when the watcher is finalized, which the wait below tests. It
        // is registered before the unref that may trigger it.
        g_object_add_weak_pointer(watcher, reinterpret_cast<gpointer*>(&watcher));
        g_object_unref(client_);
        client_ = nullptr;
        runUntil([&] { return watcher == nullptr; }, kDrainTimeoutMs);
        // After a timeout the watcher still lives and would later write to this dead local.
        if (watcher) g_object_remove_weak_pointer(watcher, reinterpret_cast<gpointer*>(&watcher));
    }
    // Callbacks of cancelled calls that are already queued.
    for (int i = 0; i < 1000 && g_main_context_iteration(context_, FALSE); ++i) {
    }
}

bool NmSession::runUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) return true;
    bool expired = false;
    GSource* deadline = g_timeout_source_new(static_cast<guint>(timeoutMs));
    g_source_set_callback(deadline, onDeadline, &expired, nullptr);
    // Without this source, the blocking iteration below could sleep forever on a call that never
    // completes.
    g_source_attach(deadline, context_);
    // The loop tests done() before expired, so a result arriving together with the deadline still
    // counts.
    bool ok = false;
    while (!(ok = done()) && !expired) g_main_context_iteration(context_, TRUE);
    // The source points at expired on this stack frame, so it must be gone before returning.
    g_source_destroy(deadline);
    g_source_unref(deadline);
    return ok;
}

std::shared_ptr<PendingCall> NmSession::call(const Starter& start, int timeoutMs) {
    auto pending = std::make_shared<PendingCall>();
    GCancellable* cancellable = g_cancellable_new();
    cancellables_.push_back(cancellable);
    // The callback owns one reference until it runs (during the drain when
    // the wait below gives up).
    start(cancellable, onCallReady, new std::shared_ptr<PendingCall>(pending));
    if (!runUntil([&] { return pending->result != nullptr; }, timeoutMs)) {
        g_cancellable_cancel(cancellable);
        setLastError("timed out");
        return nullptr;
    }
    return pending;
}

bool NmSession::connect() {
    auto pending = call([](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        nm_client_new_async(c, cb, d);
    });
    if (!pending) return false;
    GError* error = nullptr;
    client_ = nm_client_new_finish(pending->result, &error);
    if (!client_) {
        setLastError("system bus unavailable: " + takeErrorMessage(error));
        return false;
    }
    // The client exists even without a running daemon; on this failure the destructor releases it.
    if (!nm_client_get_nm_running(client_)) {
        setLastError("NetworkManager is not running");
        return false;
    }
    return true;
}

}  // namespace wifryn
