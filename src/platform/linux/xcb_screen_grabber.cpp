// The screen grabber on xcb with its SHM, DAMAGE, RANDR and XFIXES
// extensions. xcb hands protocol errors back with each reply, so a request
// that fails (a rectangle off the root window after a mode change, say) is a
// value here, never the end of the process as with Xlib's default handler.
#include "platform/screen_capture.h"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace {

constexpr int kConnectAttempts = 10;
constexpr int kConnectRetryMs = 20;

// xcb allocates replies with malloc, so they must go back through free and not delete.
template <class T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Callers may pass null when they do not want the text, as xDisplayAvailable does through connect.
void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Takes ownership of `e` and frees it. `e` may be null, in which case the text has no code; with
// error code 8 it reads "GetImage failed (X error 8)".
std::string protocolError(const char* request, xcb_generic_error_t* e)
{
    std::string text = std::string(request) + " failed";
    if (e)
        text += " (X error " + std::to_string(e->error_code) + ")";
    std::free(e);
    return text;
}

// The rectangle to capture from the root's geometry and, with RandR 1.5,
// the monitor list.
ScreenRect readPrimaryRect(xcb_connection_t* c, xcb_window_t root, bool monitors, int* rootWidth, int* rootHeight)
{
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
    // A failed geometry request counts as a 0 x 0 root, which makes grabRows refuse every buffer
    // of positive size until a later read succeeds.
    int width = geometry ? geometry->width : 0, height = geometry ? geometry->height : 0;
    if (rootWidth)
        *rootWidth = width;
    if (rootHeight)
        *rootHeight = height;
    // Stays empty without RandR 1.5 or when the request fails; choosePrimaryMonitor then has only
    // the root's size to go by.
    std::vector<MonitorInfo> list;
    if (monitors) {
        Reply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                 xcb_randr_monitor_info_next(&it))
                list.push_back({{it.data->x, it.data->y, it.data->width, it.data->height}, it.data->primary != 0});
        }
    }
    return choosePrimaryMonitor(list, width, height);
}

bool hasRandr15(xcb_connection_t* c)
{
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present)
        return false;
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    // Major and minor are checked together: 1.5 and 2.0 pass, 1.4 does not. The monitor list
    // request exists only from 1.5 on.
    return version && (version->major_version > 1 || version->minor_version >= 5);
}

// The fallback when no segment can be shared with the server: plain zeroed memory at 4 bytes a
// pixel, which grabRows fills by copying out of the reply.
class HeapBuffer : public GrabBuffer {
public:
    HeapBuffer(int width, int height)
        : GrabBuffer(width, height), bytes_(new uint8_t[static_cast<size_t>(width) * height * 4]())
    {
    }
    uint8_t* data() const override { return bytes_.get(); }

private:
    std::unique_ptr<uint8_t[]> bytes_;
};

// A SysV segment attached on both sides. It is marked for removal as soon as
// the server holds it, so it goes away with the last detach even if we die.
class SharedBuffer : public GrabBuffer {
public:
    SharedBuffer(xcb_connection_t* c, int width, int height, uint8_t* address, xcb_shm_seg_t segment)
        : GrabBuffer(width, height), connection_(c), address_(address), segment_(segment)
    {
    }
    ~SharedBuffer() override
    {
        // The connection is borrowed from the grabber, whose destructor closes it, so a buffer
        // must be destroyed before the grabber that made it. The flush sends the detach now
        // instead of leaving it queued.
        xcb_shm_detach(connection_, segment_);
        xcb_flush(connection_);
        shmdt(address_);
    }
    uint8_t* data() const override { return address_; }
    xcb_shm_seg_t segment() const { return segment_; }

private:
    xcb_connection_t* connection_;
    uint8_t* address_;
    xcb_shm_seg_t segment_;
};

// Grabs the root window and tells when it changed. setUp runs once before anything else; after
// that takeChanges drains the event queue and updates the rectangle and the damaged rows, grabRows
// fetches pixels into a buffer from createBuffer, and cursor supplies the pointer's picture
// separately. Extensions the server lacks leave their flags or ids unset, and each method then
// takes its simpler path. The object owns the connection and closes it when destroyed.
class XcbScreenGrabber : public ScreenGrabber {
public:
    explicit XcbScreenGrabber(xcb_connection_t* c, xcb_screen_t* screen) : c_(c), root_(screen->root) {}
    ~XcbScreenGrabber() override { xcb_disconnect(c_); }

    void setUp()
    {
        // The four queries are queued together, so the xcb_get_extension_data calls below need not
        // each cost a round trip.
        xcb_prefetch_extension_data(c_, &xcb_shm_id);
        xcb_prefetch_extension_data(c_, &xcb_xfixes_id);
        xcb_prefetch_extension_data(c_, &xcb_damage_id);
        xcb_prefetch_extension_data(c_, &xcb_randr_id);
        if (const auto* ext = xcb_get_extension_data(c_, &xcb_shm_id); ext && ext->present) {
            Reply<xcb_shm_query_version_reply_t> v(xcb_shm_query_version_reply(c_, xcb_shm_query_version(c_), nullptr));
            shm_ = v != nullptr;
        }
        if (const auto* ext = xcb_get_extension_data(c_, &xcb_xfixes_id); ext && ext->present) {
            Reply<xcb_xfixes_query_version_reply_t> v(
                xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 4, 0), nullptr));
            if (v && v->major_version >= 2) {
                xfixes_ = true;
                // The server assigns event numbers when it starts, so each extension's base has to
                // be added to the fixed offset before takeChanges can compare types.
                xfixesEvent_ = ext->first_event + XCB_XFIXES_CURSOR_NOTIFY;
                xcb_xfixes_select_cursor_input(c_, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
            }
        }
        // DAMAGE is used only after the XFIXES version exchange above succeeded, because it builds
        // on XFIXES regions. Without it damage_ stays 0 and takeChanges reports a change every
        // time.
        if (const auto* ext = xcb_get_extension_data(c_, &xcb_damage_id); xfixes_ && ext && ext->present) {
            Reply<xcb_damage_query_version_reply_t> v(
                xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
            if (v) {
                damage_ = xcb_generate_id(c_);
                damageEvent_ = ext->first_event + XCB_DAMAGE_NOTIFY;
                // With delta rectangles the server reports only areas that are not yet part of the
                // accumulated damage, which is why takeChanges must subtract it after reading.
                xcb_damage_create(c_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
            }
        }
        monitors_ = hasRandr15(c_);
        if (const auto* ext = xcb_get_extension_data(c_, &xcb_randr_id); ext && ext->present) {
            randrEvent_ = ext->first_event;
            xcb_randr_select_input(c_, root_,
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        }
        // Read after the RandR events were selected, so a mode change in between still arrives as
        // an event and is picked up by the next takeChanges.
        rect_ = readPrimaryRect(c_, root_, monitors_, &rootWidth_, &rootHeight_);
        xcb_flush(c_);
    }

    ScreenRect primaryRect() const override { return rect_; }

    // Drains all pending events without blocking and says whether a new picture is worth taking.
    // The rows to fetch are left in damagedRows_ and are replaced by each call that gets past the
    // broken check, so read them before calling again.
    bool takeChanges(bool trackCursor) override
    {
        if (broken())
            return false;
        bool changed = first_;
        bool everyRow = first_;
        first_ = false;
        bool damaged = false, geometry = false;
        RowSpan rows;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            // The top bit only marks events sent by another client; masking it off leaves the
            // type.
            int type = event->response_type & 0x7F;
            if (damage_ && type == damageEvent_) {
                const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                // Set even for damage outside our rectangle, since that too must be subtracted or
                // the same area would not be reported again.
                damaged = true;
                ScreenRect area {notify->area.x, notify->area.y, notify->area.width, notify->area.height};
                if (area.intersects(rect_)) {
                    changed = true;
                    // Turns root coordinates into rows of the captured rectangle, clipped to it.
                    // With rect_ at y 100 and height 1000, damage at y 50 and height 100 gives
                    // rows 0 to 50.
                    rows = rows.united({std::max(area.y, rect_.y) - rect_.y,
                                        std::min(area.y + area.height, rect_.y + rect_.height) - rect_.y});
                }
            } else if (randrEvent_ && (type == randrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                       type == randrEvent_ + XCB_RANDR_NOTIFY)) {
                geometry = true;
            } else if (xfixes_ && type == xfixesEvent_) {
                // Two flags with different lifetimes: cursorShapeChanged_ is cleared at the end of
                // this call, while cursorStale_ stays set until cursor() has fetched the new
                // image.
                cursorShapeChanged_ = cursorStale_ = true;
            }
            std::free(event);
        }
        if (!damage_)
            changed = everyRow = true;  // nothing tells us about changes: every look is one
        if (damaged)
            xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);  // later damage reports again
        if (geometry) {
            ScreenRect before = rect_;
            rect_ = readPrimaryRect(c_, root_, monitors_, &rootWidth_, &rootHeight_);
            // A RandR event alone does not count as a change; only a rectangle that moved or was
            // resized does, and then every row is out of date.
            if (rect_ != before)
                changed = everyRow = true;
        }
        // When only the cursor changed, the span stays empty although the call returns true: no
        // screen content needs fetching.
        damagedRows_ = everyRow ? RowSpan {0, rect_.height} : rows;
        if (trackCursor) {
            // Switching tracking on counts as a change, so a shape change that was cleared while
            // tracking was off is not missed.
            changed = changed || !trackedCursor_ || cursorShapeChanged_;
            Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
            // pointerX_ and pointerY_ are shared with cursor(), so a move that cursor() has
            // already picked up is not reported here again.
            if (pointer && (pointer->root_x != pointerX_ || pointer->root_y != pointerY_)) {
                pointerX_ = pointer->root_x;
                pointerY_ = pointer->root_y;
                changed = true;
            }
        }
        trackedCursor_ = trackCursor;
        cursorShapeChanged_ = false;
        xcb_flush(c_);
        return changed;
    }

    RowSpan damagedRows() const override { return damagedRows_; }

    std::unique_ptr<GrabBuffer> createBuffer(int width, int height, std::string* error) override
    {
        // 32767 is the largest int16_t, the type in which grabRows passes coordinates to the
        // server.
        if (width <= 0 || height <= 0 || width > 32767 || height > 32767) {
            setError(error, "no picture of " + std::to_string(width) + " x " + std::to_string(height));
            return nullptr;
        }
        // A failed createShared falls through to the heap. If the server refused the segment, shm_
        // is now false and later calls skip the attempt.
        if (shm_)
            if (auto shared = createShared(width, height))
                return shared;
        return std::make_unique<HeapBuffer>(width, height);
    }

    bool grab(GrabBuffer& buffer, int x, int y, std::string* error) override
    {
        return grabRows(buffer, x, y, RowSpan {0, buffer.height()}, error);
    }

    // Fetches only `rows` of the picture whose top left corner is at x, y on the root. Each row
    // lands at its own place in the buffer, and rows outside the span keep what they held, so a
    // caller can refresh just the damaged part.
    bool grabRows(GrabBuffer& buffer, int x, int y, RowSpan rows, std::string* error) override
    {
        rows = {std::max(rows.first, 0), std::min(rows.end, buffer.height())};
        if (broken()) {
            setError(error, "the X connection broke");
            return false;
        }
        // The whole buffer must fit on the root, even when few rows are asked for. The size is the
        // one last read by setUp or takeChanges.
        if (x < 0 || y < 0 || x + buffer.width() > rootWidth_ || y + buffer.height() > rootHeight_) {
            setError(error, "the rectangle is not on the root window");
            return false;
        }
        if (rows.empty())
            return true;
        // With y = 100 and rows 10 to 30, the request starts at root row 110, takes 20 rows and
        // writes from 10 strides into the buffer.
        const int top = y + rows.first, count = rows.end - rows.first;
        const size_t offset = static_cast<size_t>(rows.first) * buffer.stride();
        xcb_generic_error_t* e = nullptr;
        // For a shared buffer the server writes the pixels straight into the segment at `offset`.
        // Waiting for the reply is what guarantees that they are there.
        if (auto* shared = dynamic_cast<SharedBuffer*>(&buffer)) {
            Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
                c_,
                xcb_shm_get_image(c_, root_, static_cast<int16_t>(x), static_cast<int16_t>(top),
                                  static_cast<uint16_t>(buffer.width()), static_cast<uint16_t>(count), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, shared->segment(), static_cast<uint32_t>(offset)),
                &e));
            if (!reply) {
                setError(error, protocolError("ShmGetImage", e));
                return false;
            }
            return true;
        }
        Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            c_,
            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(x), static_cast<int16_t>(top),
                          static_cast<uint16_t>(buffer.width()), static_cast<uint16_t>(count), ~0u),
            &e));
        if (!reply) {
            setError(error, protocolError("GetImage", e));
            return false;
        }
        size_t bytes = static_cast<size_t>(buffer.stride()) * count;
        size_t got = static_cast<size_t>(xcb_get_image_data_length(reply.get()));
        // Copies the smaller of what was asked for and what came, so neither the reply nor the
        // buffer is overrun.
        std::memcpy(buffer.data() + offset, xcb_get_image_data(reply.get()), std::min(bytes, got));
        return true;
    }

    bool cursor(CursorImage& out) override
    {
        if (!xfixes_ || broken())
            return false;
        // The image is fetched again only after a cursor event or when none is held yet; otherwise
        // a lighter pointer query is enough to refresh the position.
        if (cursorStale_ || cursor_.argb.empty()) {
            Reply<xcb_xfixes_get_cursor_image_reply_t> reply(
                xcb_xfixes_get_cursor_image_reply(c_, xcb_xfixes_get_cursor_image(c_), nullptr));
            if (!reply)
                return false;
            // Points into the reply, so the pixels are copied into cursor_ before the reply is
            // freed at the end of this block.
            const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
            int count = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
            cursor_.width = reply->width;
            cursor_.height = reply->height;
            cursor_.serial = reply->cursor_serial;
            cursor_.argb.assign(pixels, pixels + std::max(count, 0));
            hotX_ = reply->xhot;
            hotY_ = reply->yhot;
            pointerX_ = reply->x;
            pointerY_ = reply->y;
            cursorStale_ = false;
        } else {
            Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
            if (!pointer)
                return false;
            pointerX_ = pointer->root_x;
            pointerY_ = pointer->root_y;
        }
        // The picture's top left corner, not the pointer: a pointer at 500 with a hot spot of 4
        // gives 496. Near the screen's left or top edge this can be negative.
        cursor_.x = pointerX_ - hotX_;
        cursor_.y = pointerY_ - hotY_;
        out = cursor_;
        return true;
    }

    bool usesSharedMemory() const override { return shm_; }
    bool broken() const override { return xcb_connection_has_error(c_) != 0; }

private:
    std::unique_ptr<GrabBuffer> createShared(int width, int height)
    {
        size_t bytes = static_cast<size_t>(width) * height * 4;
        int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            return nullptr;
        void* address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return nullptr;
        }
        xcb_shm_seg_t segment = xcb_generate_id(c_);
        // The checked form waits for the server's answer, so a refusal shows here and not at the
        // first grab.
        xcb_generic_error_t* e = xcb_request_check(c_, xcb_shm_attach_checked(c_, segment, static_cast<uint32_t>(id), 0));
        // Done whether or not the server attached; our own attachment keeps the memory alive until
        // shmdt.
        shmctl(id, IPC_RMID, nullptr);
        if (e) {
            // A server on another machine cannot see our segment: copy from now on.
            std::free(e);
            shmdt(address);
            shm_ = false;
            return nullptr;
        }
        std::memset(address, 0, bytes);
        return std::make_unique<SharedBuffer>(c_, width, height, static_cast<uint8_t*>(address), segment);
    }

    xcb_connection_t* c_;
    xcb_window_t root_;
    bool shm_ = false, xfixes_ = false, monitors_ = false;
    xcb_damage_damage_t damage_ = 0;
    // 0 stands for "no RandR" in takeChanges, which works because extension events are numbered
    // from 64 up.
    int damageEvent_ = -1, randrEvent_ = 0, xfixesEvent_ = -1;
    ScreenRect rect_;
    int rootWidth_ = 0, rootHeight_ = 0;
    // Makes the first takeChanges report the whole picture, as no event describes what was on
    // screen before.
    bool first_ = true;
    RowSpan damagedRows_;
    bool trackedCursor_ = false, cursorShapeChanged_ = false, cursorStale_ = true;
    int pointerX_ = -1, pointerY_ = -1, hotX_ = 0, hotY_ = 0;
    CursorImage cursor_;
};

// The root window's visual must be 32 bits per pixel TrueColor with the
// channels in B, G, R byte order, or the picture would not be BGRA.
bool rootFormatUsable(xcb_connection_t* c, xcb_screen_t* screen, std::string* error)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    int bitsPerPixel = 0;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == screen->root_depth)
            bitsPerPixel = it.data->bits_per_pixel;
    const xcb_visualtype_t* visual = nullptr;
    // The break leaves only the inner loop; the test of `visual` ends the outer one.
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual) {
                visual = v.data;
                break;
            }
    // Low byte first with these masks gives the wanted order: the pixel 0x00112233 lies in memory
    // as 33 22 11 00, that is blue, green, red and an unused byte.
    bool usable = bitsPerPixel == 32 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && visual &&
                  visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR && visual->red_mask == 0xFF0000 &&
                  visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
    if (!usable)
        setError(error, "the root window is not 32-bit TrueColor (depth " + std::to_string(screen->root_depth) + ")");
    return usable;
}

xcb_screen_t* screenOf(xcb_connection_t* c, int number)
{
    // `number` counts down as the screens go by, so number 1 returns the second one. A number past
    // the end gives null.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), --number)
        if (number == 0)
            return it.data;
    return nullptr;
}

// An X server busy accepting other clients resets or refuses a connection
// now and then (Xvfb under load does): a few more tries before giving up.
xcb_connection_t* connect(const char* displayName, int* screenNumber, std::string* error)
{
    xcb_connection_t* c = xcb_connect(displayName, screenNumber);
    // Only XCB_CONN_ERROR is retried; others, such as a display name that cannot be parsed, fail
    // at once. Ten attempts mean at most nine waits of 20 ms, 180 ms in all.
    for (int attempt = 1; attempt < kConnectAttempts && xcb_connection_has_error(c) == XCB_CONN_ERROR; ++attempt) {
        // xcb_connect returns an object even on failure, and it must still be released with
        // xcb_disconnect.
        xcb_disconnect(c);
        poll(nullptr, 0, kConnectRetryMs);
        c = xcb_connect(displayName, screenNumber);
    }
    if (xcb_connection_has_error(c)) {
        const char* name = displayName ? displayName : std::getenv("DISPLAY");
        setError(error, std::string("cannot open display \"") + (name ? name : "") + "\"");
        xcb_disconnect(c);
        return nullptr;
    }
    return c;
}

}  // namespace

std::unique_ptr<ScreenGrabber> openScreenGrabber(std::string* error, const char* displayName)
{
    int number = 0;
    xcb_connection_t* c = connect(displayName, &number, error);
    if (!c)
        return nullptr;
    xcb_screen_t* screen = screenOf(c, number);
    if (!screen || !rootFormatUsable(c, screen, error)) {
        if (!screen)
            setError(error, "no screen " + std::to_string(number));
        xcb_disconnect(c);
        return nullptr;
    }
    // From here the grabber owns the connection, so the failure path below must not disconnect it
    // as the one above does.
    auto grabber = std::make_unique<XcbScreenGrabber>(c, screen);
    grabber->setUp();
    if (grabber->broken()) {
        setError(error, "the X connection broke while setting up");
        return nullptr;
    }
    return grabber;
}

// Uses a short-lived connection of its own, so it works without a grabber. On failure it returns a
// default ScreenRect and sets `error`.
ScreenRect queryPrimaryMonitor(std::string* error)
{
    int number = 0;
    xcb_connection_t* c = connect(nullptr, &number, error);
    if (!c)
        return {};
    ScreenRect rect;
    if (xcb_screen_t* screen = screenOf(c, number))
        rect = readPrimaryRect(c, screen->root, hasRandr15(c), nullptr, nullptr);
    else
        setError(error, "no screen " + std::to_string(number));
    xcb_disconnect(c);
    return rect;
}

// Goes through connect's retries, so a "no" can take their full waiting time.
bool xDisplayAvailable()
{
    int number = 0;
    xcb_connection_t* c = connect(nullptr, &number, nullptr);
    if (c)
        xcb_disconnect(c);
    return c != nullptr;
}
