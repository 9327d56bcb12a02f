#pragma once
// The main dialog's user messages by number: each feature registers the
// numbers it handles; the dialog hands every message it gets to route().
// One handler a number. UI thread only.
#include "platform/window_message.h"

#include <functional>
#include <map>

class MessageRouter {
public:
    using Handler = std::function<void(const WindowMessage&)>;

    // False (and nothing changes) when `message` already has a handler.
    bool add(int message, Handler handler) { return handlers_.emplace(message, std::move(handler)).second; }
    // False when no handler takes `m`.
    bool route(const WindowMessage& m) const
    {
        auto it = handlers_.find(m.message());
        if (it == handlers_.end())
            return false;
        it->second(m);
        return true;
    }

private:
    std::map<int, Handler> handlers_;
};

// The payload of a message as T, null when it carries none or another type.
template <typename T>
const T* payloadAs(const WindowMessage& m)
{
    return std::any_cast<T>(&m.payload());
}
