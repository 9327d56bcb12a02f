#pragma once
// X11ShmOutput: puts pictures into an X window through an image in memory
// shared with the X server, with no renderer in between. The caller writes
// 32-bit pixels, bytes B,G,R,X, into pixels() and put() copies rectangles of
// them into the window; put() returns once the server has copied them, so
// the picture is on the window and the memory may be written again.
//
// Usable with a server on this machine (MIT-SHM) and a TrueColor window of
// depth 24 or 32 whose pixels are 32 bits with the channels in B,G,R byte
// order; prepare() is false otherwise, and stays false for that connection
// once the server has refused the shared memory.
//
// The object keeps a connection of its own to the display it is given, so
// that its round trips and errors stay apart from the toolkit's; windows are
// the server's, whichever connection made them.
//
// Threads: one thread at a time. Sizes in pixels, the stride in bytes.
#include <cstdint>

struct xcb_connection_t;

class X11ShmOutput {
public:
    // `display`: the X display name, as DISPLAY has it.
    explicit X11ShmOutput(const char* display);
    ~X11ShmOutput();
    X11ShmOutput(const X11ShmOutput&) = delete;
    X11ShmOutput& operator=(const X11ShmOutput&) = delete;

    // Readies an image of width x height for `window` (kept while both
    // stay the same; its content is then kept too). False when the window
    // cannot be drawn this way or memory runs out; refused() then tells
    // whether no window can be (no connection, no shared memory).
    bool prepare(uint32_t window, int width, int height);
    bool refused() const { return refused_; }
    uint8_t* pixels() const { return pixels_; }
    int stride() const { return width_ * 4; }
    // True when the image was made anew by the last prepare (its content is
    // undefined: the caller draws all of it).
    bool fresh() const { return fresh_; }

    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // Copies the rectangles (clipped to the image; at most 4) into the
    // window at the same place and waits for the server. False on an X error.
    bool put(const Rect* rects, int rectCount);

    // Gives the image and the server's hold on it back.
    void release();

private:
    bool windowUsable(uint32_t window);
    bool makeImage(int width, int height);

    xcb_connection_t* c_;
    bool refused_ = false;  // the server cannot attach our memory
    uint32_t window_ = 0;   // the window judged usable, with its context
    uint32_t gc_ = 0;
    uint8_t depth_ = 0;
    uint32_t segment_ = 0;
    uint8_t* pixels_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    bool fresh_ = false;
};
