/*
 * Shows an image in a window through memory shared with the X server, over an xcb connection of
 * its own. prepare comes first for each paint: it checks the connection and the window and makes a
 * new image when the size changed. The caller then writes the pixels, and put copies rectangles of
 * them to the window and waits for the server. Once refused_ is set nothing here clears it, so
 * later calls of prepare fail at once; a failure that leaves it unset may pass with another window
 * or size.
 */
#include "media/x11_shm_output.h"

#include "platform/logger.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The visual's pixels are 32 bits, bytes B,G,R(,X) in memory.
bool visualIsBgrx(xcb_connection_t* c, xcb_visualid_t visual, uint8_t depth)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    // With the low byte first, the pixel word 0x00RRGGBB lies in memory as BB, GG, RR, 00, which
    // together with the masks tested below gives the order B,G,R,X.
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    bool thirtyTwoBits = false;
    // Depth counts the meaningful bits, not the storage: a pixel of depth 24 may take 24 or 32
    // bits, and only 32 fits rows of width * 4 bytes.
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth)
            thirtyTwoBits = f.data->bits_per_pixel == 32;
    if (!thirtyTwoBits)
        return false;
    // A visual id is unique on the server, so the first match settles the answer, and an id not
    // listed gives false.
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == visual)
                    return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xff0000 &&
                           v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
    return false;
}

} // namespace

// xcb_connect returns an object even when it fails, so the error is asked for separately and the
// destructor can disconnect in either case.
X11ShmOutput::X11ShmOutput(const char* display) : c_(xcb_connect(display, nullptr))
{
    refused_ = xcb_connection_has_error(c_) != 0;
    if (refused_)
        logout("X11ShmOutput: no connection to display %s", display ? display : "(default)");
}

X11ShmOutput::~X11ShmOutput()
{
    // Must come before the disconnect, as it still sends requests over c_.
    release();
    xcb_disconnect(c_);
}

bool X11ShmOutput::windowUsable(uint32_t window)
{
    // The window accepted last is not checked again, which saves the round trips to the server on
    // each paint.
    if (window == window_ && gc_)
        return true;
    if (gc_)
        xcb_free_gc(c_, gc_);
    // Both are zeroed before the checks, so a refused window leaves no stale state and is asked
    // about again next time.
    gc_ = 0;
    window_ = 0;
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
    const bool usable = geometry && attributes && (geometry->depth == 24 || geometry->depth == 32) &&
                        visualIsBgrx(c_, attributes->visual, geometry->depth);
    // put sends this depth with each image, and the server rejects one that differs from the
    // window's.
    if (geometry)
        depth_ = geometry->depth;
    std::free(geometry);
    std::free(attributes);
    if (!usable)
        return false;
    gc_ = xcb_generate_id(c_);
    const uint32_t noExposures = 0;
    xcb_create_gc(c_, gc_, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    window_ = window;
    return true;
}

bool X11ShmOutput::makeImage(int width, int height)
{
    // Widened before multiplying, so that a large size cannot overflow int. 1920 x 1080 needs
    // 8294400 bytes.
    const size_t bytes = size_t(width) * size_t(height) * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        logout("X11ShmOutput: no shared memory of %zu bytes: %s", bytes, std::strerror(errno));
        return false;
    }
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        // Saved first, because shmctl may overwrite errno before it is logged.
        const int error = errno;
        shmctl(id, IPC_RMID, nullptr);
        logout("X11ShmOutput: shared memory of %zu bytes not attached: %s", bytes, std::strerror(error));
        return false;
    }
    const xcb_shm_seg_t segment = xcb_generate_id(c_);
    // Waiting for the answer here ensures that the server has attached the segment, or refused it,
    // before the id is marked for removal.
    xcb_generic_error_t* error = xcb_request_check(c_, xcb_shm_attach_checked(c_, segment, uint32_t(id), 0));
    // Marked for removal at once: it goes with the last detach, even if we die.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        shmdt(address);
        refused_ = true;  // a server on another machine cannot see our memory
        logout("X11ShmOutput: the X server refused the shared image");
        return false;
    }
    // The fields are set only after every step succeeded, so a non-null pixels_ means an image
    // that both sides have attached.
    segment_ = segment;
    pixels_ = static_cast<uint8_t*>(address);
    width_ = width;
    height_ = height;
    return true;
}

bool X11ShmOutput::prepare(uint32_t window, int width, int height)
{
    // True only after a call that made a new image, whose contents the caller must then fill
    // completely.
    fresh_ = false;
    if (!refused_ && xcb_connection_has_error(c_)) {
        refused_ = true;
        logout("X11ShmOutput: the connection to the X server broke");
    }
    if (refused_ || width < 1 || height < 1)
        return false;
    if (!window_) {
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c_, &xcb_shm_id);
        // Checked before the first shm request, because xcb shuts down the connection when a
        // request needs an extension the server lacks.
        if (!shm || !shm->present) {
            refused_ = true;
            return false;
        }
    }
    if (!windowUsable(window))
        return false;
    if (pixels_ && width == width_ && height == height_)
        return true;
    if (pixels_) {
        xcb_shm_detach(c_, segment_);
        shmdt(pixels_);
        // If makeImage fails, pixels_ stays null, so put refuses and the next prepare tries again
        // even though width_ and height_ still hold the old size.
        pixels_ = nullptr;
    }
    if (!makeImage(width, height))
        return false;
    fresh_ = true;
    return true;
}

bool X11ShmOutput::put(const Rect* rects, int rectCount)
{
    if (!pixels_ || !gc_)
        return false;
    xcb_void_cookie_t sent[4];
    int count = 0;
    for (int i = 0; i < rectCount && count < 4; ++i) {
        // Clipped to the image, so that the server is not asked for pixels outside it. In an image
        // 1920 wide, a rectangle at x 1900 of width 48 shrinks to 20; an empty one is skipped.
        const int x0 = std::max(0, rects[i].x), y0 = std::max(0, rects[i].y);
        const int x1 = std::min(width_, rects[i].x + rects[i].width);
        const int y1 = std::min(height_, rects[i].y + rects[i].height);
        if (x1 <= x0 || y1 <= y0)
            continue;
        // Source and target offsets are equal because the image covers the whole window.
        sent[count++] = xcb_shm_put_image_checked(c_, window_, gc_, uint16_t(width_), uint16_t(height_), uint16_t(x0),
                                                  uint16_t(y0), uint16_t(x1 - x0), uint16_t(y1 - y0), int16_t(x0),
                                                  int16_t(y0), depth_, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0);
    }
    // The first check is a round trip: the server has done every copy
    // before it answers; the others are then answered already.
    bool ok = true;
    // The loop goes on after a failure, so that each request's error is collected and freed.
    for (int i = 0; i < count; ++i)
        if (xcb_generic_error_t* error = xcb_request_check(c_, sent[i])) {
            logout("X11ShmOutput: put failed (X error %d)", int(error->error_code));
            std::free(error);
            ok = false;
        }
    return ok;
}

void X11ShmOutput::release()
{
    if (pixels_) {
        xcb_shm_detach(c_, segment_);
        shmdt(pixels_);
    }
    if (gc_)
        xcb_free_gc(c_, gc_);
    // Requests are only buffered until a flush, so without it the server could keep its
    // attachment, and the memory, for longer.
    if (pixels_ || gc_)
        xcb_flush(c_);
    pixels_ = nullptr;
    gc_ = 0;
    window_ = 0;
    width_ = height_ = 0;
}
