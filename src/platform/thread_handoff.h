#pragma once
// Objects handed from one thread to another through Qt's queue of posted
// events and queued calls. That queue is locked by a futex inside Qt Core,
// which is not instrumented, so ThreadSanitizer cannot see that the receiver
// reads an object only after its maker finished it: every string or record
// handed over would look raced. The maker marks the object handed over once
// it is complete, the receiver marks it taken before it reads or destroys it;
// both are nothing at all outside a ThreadSanitizer build.
#include "capture/common/sanitizer_build.h"

#include <QMetaObject>
#include <QObject>

#include <utility>

#if defined(QV_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

inline void markHandedOver([[maybe_unused]] const void* object)
{
#if defined(QV_THREAD_SANITIZER)
    __tsan_release(const_cast<void*>(object));
#endif
}

inline void markTaken([[maybe_unused]] const void* object)
{
#if defined(QV_THREAD_SANITIZER)
    __tsan_acquire(const_cast<void*>(object));
#endif
}

// A functor for a queued call whose captures go over with it: each copy is
// marked handed over where it is made (the last one inside Qt's call
// object), and taken before it runs or is destroyed.
template <typename F>
class HandedOverCall {
public:
    explicit HandedOverCall(F function) : function_(std::move(function)) { markHandedOver(this); }
    HandedOverCall(HandedOverCall&& other) : function_(std::move(other.function_)) { markHandedOver(this); }
    HandedOverCall(const HandedOverCall& other) : function_(other.function_) { markHandedOver(this); }
    HandedOverCall& operator=(const HandedOverCall&) = delete;
    ~HandedOverCall() { markTaken(this); }

    void operator()()
    {
        markTaken(this);
        function_();
    }

private:
    F function_;
};

// Runs `function` on the thread of `context` from its event loop (any
// thread may call). False when Qt refused the call.
template <typename F>
bool queueCall(QObject* context, F function)
{
    return QMetaObject::invokeMethod(context, HandedOverCall<F>(std::move(function)), Qt::QueuedConnection);
}
