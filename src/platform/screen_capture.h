#pragma once
// Grabbing the primary monitor of the X server: its rectangle (XRandR primary
// monitor, else the first monitor, else the whole root window), the pixels of
// that rectangle into shared memory that the X server writes (MIT-SHM; a copy
// of the reply without it), what changed since the last look (DAMAGE on the
// root window, RandR notifications, the pointer and the cursor shape) and the
// cursor image (XFIXES). No Qt: the capture program links this as well.
//
// Pixels are 4 bytes B, G, R, X (depth 24 or 32 TrueColor on a little-endian
// client); the fourth byte is whatever the server leaves there. Coordinates
// and sizes are physical pixels on the root window.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool intersects(const ScreenRect& other) const;
    bool operator==(const ScreenRect&) const = default;
};

// Rows [first, end) of a picture; empty when end <= first.
struct RowSpan {
    int first = 0, end = 0;
    bool empty() const { return end <= first; }
    // The smallest span holding both (an empty one adds nothing).
    RowSpan united(const RowSpan& other) const
    {
        if (empty())
            return other;
        if (other.empty())
            return *this;
        return {first < other.first ? first : other.first, end > other.end ? end : other.end};
    }
    bool operator==(const RowSpan&) const = default;
};

struct MonitorInfo {
    ScreenRect rect;
    bool primary = false;
};

// The rectangle to capture: the primary monitor, else the first one, else the
// root window; each monitor is clipped to the root window first, and one left
// empty by that is passed over.
ScreenRect choosePrimaryMonitor(const std::vector<MonitorInfo>& monitors, int rootWidth, int rootHeight);

// The primary monitor's rectangle, asked over a connection of its own (any
// thread may call it). Empty, with the reason in `error`, without an X server.
ScreenRect queryPrimaryMonitor(std::string* error = nullptr);

// True when an X server answers on DISPLAY.
bool xDisplayAvailable();

// The cursor as XFIXES gives it: premultiplied ARGB (alpha in the top byte),
// placed with its top-left corner at (x, y) on the root window (the pointer
// minus the hot spot).
struct CursorImage {
    int x = 0, y = 0, width = 0, height = 0;
    uint32_t serial = 0;
    std::vector<uint32_t> argb;
};

// Blends `cursor` into a 4-byte B, G, R, X picture of width x height whose
// top-left pixel is (originX, originY) on the root window; rows `stride`
// bytes apart. Parts outside the picture are left out.
void blendCursor(uint8_t* picture, int width, int height, int stride, int originX, int originY,
                 const CursorImage& cursor);

// Memory that the grabber writes one rectangle into. Made by a grabber and
// tied to its connection: destroy every buffer before its grabber.
class GrabBuffer {
public:
    virtual ~GrabBuffer() = default;
    virtual uint8_t* data() const = 0;
    int width() const { return width_; }
    int height() const { return height_; }
    // Bytes from one row to the next: width x 4.
    int stride() const { return width_ * 4; }

protected:
    GrabBuffer(int width, int height) : width_(width), height_(height) {}

private:
    int width_, height_;
};

// One connection to the X server. Every call belongs to the thread that
// opened it. Errors come back as values (false, null, with a text); a
// connection that breaks makes every later call fail.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // The rectangle to capture, as of the last takeChanges (or the opening).
    virtual ScreenRect primaryRect() const = 0;

    // Reads the notifications that have arrived. True when, since the last
    // call, damage touched the primary rectangle or the rectangle itself
    // changed, and with `trackCursor` also when the pointer moved or the
    // cursor changed its shape. The first call after opening is true.
    virtual bool takeChanges(bool trackCursor) = 0;

    // The rows of the primary rectangle (0 its top row) that damage touched
    // as of the last takeChanges: all of them when the change came from
    // elsewhere or cannot be told apart (the first call, a new rectangle, no
    // DAMAGE extension), none when nothing was damaged. The pointer and the
    // cursor are not part of it.
    virtual RowSpan damagedRows() const = 0;

    // A buffer of width x height pixels in shared memory, or on the heap
    // when the server cannot share memory with us. Null with a reason.
    virtual std::unique_ptr<GrabBuffer> createBuffer(int width, int height, std::string* error) = 0;

    // Reads the rectangle at (x, y) of the buffer's size from the root
    // window into the buffer; the rectangle must lie on the root window.
    virtual bool grab(GrabBuffer& buffer, int x, int y, std::string* error) = 0;
    // The same for rows `rows` of that rectangle only, into the same rows
    // of the buffer (the others keep what they hold); rows outside the
    // buffer are left out.
    virtual bool grabRows(GrabBuffer& buffer, int x, int y, RowSpan rows, std::string* error) = 0;

    // The current cursor (the image is fetched again only when its shape
    // changed). False without XFIXES or when the server does not answer.
    virtual bool cursor(CursorImage& out) = 0;

    virtual bool usesSharedMemory() const = 0;
    virtual bool broken() const = 0;
};

// Connects to `displayName` (null: DISPLAY). Null, with a reason, when there
// is no X server, or its root window is not a 32-bit-per-pixel TrueColor one.
std::unique_ptr<ScreenGrabber> openScreenGrabber(std::string* error, const char* displayName = nullptr);
