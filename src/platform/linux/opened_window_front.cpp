// The opened files' windows over our kept-above ones, through xcb: its
// errors come back per connection (no process-wide handler that other X
// code of the program would share), and its socket can be waited on.
#include "platform/opened_window_front.h"

#include "platform/logger.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxLifted = 16;       // windows given the above layer and not yet given it back
constexpr int kPendingLookMs = 100;     // a window listed but not yet mapped is looked at again after this
constexpr auto kFirstReadWait = std::chrono::seconds(2);
constexpr uint32_t kStateRemove = 0, kStateAdd = 1;
constexpr uint32_t kSourcePager = 2;    // EWMH source indication that window managers obey

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Atoms {
    xcb_atom_t clientList = XCB_ATOM_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
    xcb_atom_t above = XCB_ATOM_NONE;
    xcb_atom_t activeWindow = XCB_ATOM_NONE;
    xcb_atom_t wmPid = XCB_ATOM_NONE;
    xcb_atom_t windowType = XCB_ATOM_NONE;
    xcb_atom_t typeNormal = XCB_ATOM_NONE;
    xcb_atom_t typeDialog = XCB_ATOM_NONE;
    xcb_atom_t wmName = XCB_ATOM_NONE;
    xcb_atom_t utf8 = XCB_ATOM_NONE;
};

class Watcher {
public:
    // Leaked on purpose, like the openers: its thread never ends.
    static Watcher& instance()
    {
        static Watcher* watcher = new Watcher;
        return *watcher;
    }

    void expect()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        expectUntil_ = Clock::now() + std::chrono::milliseconds(kOpenedWindowWaitMs);
        if (started_)
            return;
        started_ = true;
        std::thread([this] { run(); }).detach();
        if (!firstRead_.wait_for(lock, kFirstReadWait, [this] { return firstReadDone_; }))
            logout("opened windows: the X display did not answer within 2 s; the first file's window may stay behind");
    }

private:
    void markFirstRead()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        firstReadDone_ = true;
        firstRead_.notify_all();
    }

    bool expecting()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return Clock::now() < expectUntil_;
    }

    void run()
    {
        int screenNumber = 0;
        c_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c_)) {
            logout("opened windows: cannot connect to the X display; opened files show where the window manager puts "
                   "them");
            markFirstRead();
            return;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        root_ = screens.data->root;
        internAtoms();
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        for (xcb_window_t w : clientList())
            known_.insert(w);
        markFirstRead();
        serve();
    }

    // Sleeps on the connection; looks at the windows when the client list
    // changed, and every kPendingLookMs while a new window is not mapped yet.
    void serve()
    {
        const int fd = xcb_get_file_descriptor(c_);
        bool lookDue = false;
        for (;;) {
            if (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                if ((e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
                    reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == atoms_.clientList)
                    lookDue = true;
                std::free(e);  // errors for windows that went while we looked end here too
                continue;
            }
            if (xcb_connection_has_error(c_)) {
                logout("opened windows: the X connection broke; opened files show where the window manager puts "
                       "them");
                return;
            }
            if (lookDue) {
                lookDue = false;
                look();
                continue;  // its replies may have brought events
            }
            xcb_flush(c_);
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, pending_.empty() ? -1 : kPendingLookMs) == 0)
                lookDue = true;
        }
    }

    void look()
    {
        const std::vector<xcb_window_t> list = clientList();
        const bool expectingNow = expecting();
        const pid_t self = getpid();
        bool oursAbove = false;
        for (xcb_window_t w : list)
            if (pidOf(w) == self && viewable(w) && hasAtom(w, atoms_.wmState, atoms_.above)) {
                oursAbove = true;
                break;
            }
        std::vector<xcb_window_t> pending;
        for (xcb_window_t w : list) {
            if (known_.count(w))
                continue;
            if (!expectingNow || pidOf(w) == self || !ordinaryWindow(w)) {
                known_.insert(w);
                continue;
            }
            if (!viewable(w)) {
                pending.push_back(w);
                continue;
            }
            known_.insert(w);
            if (oursAbove)
                bringOver(w);
        }
        pending_ = std::move(pending);
        const std::set<xcb_window_t> listed(list.begin(), list.end());
        std::erase_if(known_, [&](xcb_window_t w) { return !listed.count(w); });
        std::erase_if(lifted_, [&](xcb_window_t w) { return !listed.count(w); });
        if (!oursAbove && !lifted_.empty()) {
            for (xcb_window_t w : lifted_) {
                sendToRoot(w, atoms_.wmState, {kStateRemove, atoms_.above, 0, kSourcePager});
                logout("opened windows: 0x%x back in the normal layer", unsigned(w));
            }
            lifted_.clear();
        }
    }

    // Into the above layer (unless it is there), then active: the window
    // manager raises it over ours, which lose the focus.
    void bringOver(xcb_window_t w)
    {
        if (!hasAtom(w, atoms_.wmState, atoms_.above)) {
            sendToRoot(w, atoms_.wmState, {kStateAdd, atoms_.above, 0, kSourcePager});
            if (lifted_.size() == kMaxLifted)
                lifted_.erase(lifted_.begin());
            lifted_.push_back(w);
        }
        sendToRoot(w, atoms_.activeWindow, {kSourcePager, XCB_CURRENT_TIME, 0, 0});
        xcb_flush(c_);
        logout("opened windows: 0x%x \"%s\" brought over this program's window", unsigned(w), title(w).c_str());
    }

    void internAtoms()
    {
        const std::pair<xcb_atom_t*, const char*> names[] = {
            {&atoms_.clientList, "_NET_CLIENT_LIST"},
            {&atoms_.wmState, "_NET_WM_STATE"},
            {&atoms_.above, "_NET_WM_STATE_ABOVE"},
            {&atoms_.activeWindow, "_NET_ACTIVE_WINDOW"},
            {&atoms_.wmPid, "_NET_WM_PID"},
            {&atoms_.windowType, "_NET_WM_WINDOW_TYPE"},
            {&atoms_.typeNormal, "_NET_WM_WINDOW_TYPE_NORMAL"},
            {&atoms_.typeDialog, "_NET_WM_WINDOW_TYPE_DIALOG"},
            {&atoms_.wmName, "_NET_WM_NAME"},
            {&atoms_.utf8, "UTF8_STRING"},
        };
        std::vector<xcb_intern_atom_cookie_t> cookies;
        for (const auto& [atom, name] : names)
            cookies.push_back(xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name));
        for (size_t i = 0; i < cookies.size(); ++i) {
            Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c_, cookies[i], nullptr));
            if (reply)
                *names[i].first = reply->atom;
        }
    }

    // A property of 32-bit items of `type`; empty when the window or the
    // property is missing.
    std::vector<uint32_t> property32(xcb_window_t w, xcb_atom_t property, xcb_atom_t type)
    {
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, property, type, 0, 4096), nullptr));
        if (!reply || reply->format != 32 || reply->type != type)
            return {};
        const auto* items = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
        return std::vector<uint32_t>(items, items + xcb_get_property_value_length(reply.get()) / 4);
    }

    // The managed windows (empty when no window manager runs).
    std::vector<xcb_window_t> clientList() { return property32(root_, atoms_.clientList, XCB_ATOM_WINDOW); }

    pid_t pidOf(xcb_window_t w)
    {
        const std::vector<uint32_t> pid = property32(w, atoms_.wmPid, XCB_ATOM_CARDINAL);
        return pid.empty() ? 0 : static_cast<pid_t>(pid.front());
    }

    bool hasAtom(xcb_window_t w, xcb_atom_t property, xcb_atom_t atom)
    {
        const std::vector<uint32_t> atoms = property32(w, property, XCB_ATOM_ATOM);
        return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
    }

    // A program's own window (normal or dialog, or of no type), not a dock,
    // a splash screen, a notification or a menu.
    bool ordinaryWindow(xcb_window_t w)
    {
        const std::vector<uint32_t> types = property32(w, atoms_.windowType, XCB_ATOM_ATOM);
        return types.empty() || std::find(types.begin(), types.end(), atoms_.typeNormal) != types.end() ||
               std::find(types.begin(), types.end(), atoms_.typeDialog) != types.end();
    }

    bool viewable(xcb_window_t w)
    {
        Reply<xcb_get_window_attributes_reply_t> reply(
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr));
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    std::string title(xcb_window_t w)
    {
        for (const auto& [property, type] : {std::pair(atoms_.wmName, atoms_.utf8),
                                             std::pair(xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING))}) {
            Reply<xcb_get_property_reply_t> reply(
                xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, property, type, 0, 256), nullptr));
            if (reply && reply->format == 8 && xcb_get_property_value_length(reply.get()) > 0)
                return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                   static_cast<size_t>(xcb_get_property_value_length(reply.get())));
        }
        return {};
    }

    // A request about window `w` to the window manager (a client message to
    // the root window, as EWMH asks).
    void sendToRoot(xcb_window_t w, xcb_atom_t type, const std::array<uint32_t, 4>& data)
    {
        xcb_client_message_event_t e {};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = type;
        for (size_t i = 0; i < data.size(); ++i)
            e.data.data32[i] = data[i];
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
    }

    std::mutex mutex_;
    std::condition_variable firstRead_;
    bool started_ = false;
    bool firstReadDone_ = false;
    Clock::time_point expectUntil_ {};

    // The watcher thread's own.
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    Atoms atoms_;
    std::set<xcb_window_t> known_;        // listed windows already judged
    std::vector<xcb_window_t> pending_;   // new windows waiting to be mapped
    std::vector<xcb_window_t> lifted_;    // put into the above layer by us
};

}  // namespace

void expectOpenedWindow() { Watcher::instance().expect(); }
