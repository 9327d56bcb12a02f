#include "hub/input/ui_clipboard.h"

#include "platform/thread_handoff.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QThread>

#include <condition_variable>
#include <mutex>

// Lives as long as the last queued call that refers to it.
struct UiClipboard::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
};

namespace {

// One request and its outcome, shared by the waiting caller and the queued work.
struct Call {
    explicit Call(std::shared_ptr<UiClipboard::Shared> s) : shared(std::move(s)) {}
    void finish(bool result)
    {
        std::lock_guard lock(shared->mutex);
        if (done)
            return;
        ok = result;
        done = true;
        shared->changed.notify_all();
    }
    std::shared_ptr<UiClipboard::Shared> shared;
    bool done = false;
    bool ok = false;
};

// Held only by the queued work: when that work is dropped without running
// (its receiver was destroyed first), the caller's wait ends at once.
struct CallGuard {
    explicit CallGuard(std::shared_ptr<Call> c) : call(std::move(c)) {}
    ~CallGuard() { call->finish(false); }
    std::shared_ptr<Call> call;
};

bool putOnClipboard(const std::string& utf8)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    return true;
}

}  // namespace

UiClipboard::UiClipboard(QObject* uiObject, std::chrono::milliseconds timeout)
    : uiObject_(uiObject), timeout_(timeout), shared_(std::make_shared<Shared>())
{
}

UiClipboard::~UiClipboard()
{
    close();
}

void UiClipboard::close()
{
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->changed.notify_all();
}

bool UiClipboard::setText(const std::string& utf8)
{
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closed || !uiObject_)
            return false;
    }
    if (QThread::currentThread() == uiObject_->thread())
        return putOnClipboard(utf8);

    auto call = std::make_shared<Call>(shared_);
    auto guard = std::make_shared<CallGuard>(call);
    bool queued = queueCall(
        uiObject_,
        [guard = std::move(guard), utf8] {
            {
                std::lock_guard lock(guard->call->shared->mutex);
                if (guard->call->shared->closed)
                    return;
            }
            guard->call->finish(putOnClipboard(utf8));
        });
    if (!queued)
        return false;
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, timeout_, [&] { return call->done || shared_->closed; });
    return call->done && call->ok;
}
