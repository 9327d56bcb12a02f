#pragma once
// Moving content for the screen benchmarks: a painter process (this same
// benchmark program started again with kPainterArgument) that keeps one
// override-redirect window repainted with a textured picture scrolling
// sideways, a new position every period. The texture lies in a pixmap on the
// server, so each repaint is one copy there: the painter itself costs next
// to nothing, and its CPU never counts for the measured process.
//
// In main, before anything else:
//   if (int code = runPainterIfAsked(argc, argv); code >= 0) return code;
#include "bench_x_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

inline constexpr const char* kPainterArgument = "--bench-painter";

// A texture twice as wide as `width` that repeats after `width` pixels,
// made on the server (drawn with XCopyArea at offsets 0..width-1): blocks of
// colour of many sizes (as windows, pictures and text lines give), a
// gradient and thin strokes, so an encoder has detail to code and motion to
// find. The caller frees it (XFreePixmap).
inline Pixmap makeScrollTexture(Display* display, Drawable on, int width, int height)
{
    const int screen = DefaultScreen(display);
    const int textureWidth = 2 * width;
    std::vector<uint32_t> pixels(size_t(textureWidth) * height);
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int yy = 0; yy < height; ++yy)
        for (int xx = 0; xx < width; ++xx)
            pixels[size_t(yy) * textureWidth + xx] = (uint32_t(xx * 255 / width) << 16) | uint32_t(yy * 255 / height);
    for (int i = 0; i < width * height / 1500; ++i) {
        const int bw = 8 + int(next() >> 16) % 120, bh = 6 + int(next() >> 16) % 60;
        const int bx = int(next() >> 8) % width, by = int(next() >> 8) % height;
        const uint32_t colour = next() & 0xFFFFFF;
        for (int yy = by; yy < std::min(height, by + bh); ++yy)
            for (int xx = bx; xx < bx + bw; ++xx)
                pixels[size_t(yy) * textureWidth + xx % width] = colour;
    }
    for (int yy = 2; yy < height; yy += 14)  // strokes like lines of small text
        for (int xx = 0; xx < width; ++xx)
            if ((next() >> 20) % 3 == 0)
                pixels[size_t(yy) * textureWidth + xx] ^= 0xFFFFFF;
    for (int yy = 0; yy < height; ++yy)
        std::memcpy(&pixels[size_t(yy) * textureWidth + width], &pixels[size_t(yy) * textureWidth],
                    size_t(width) * 4);
    Pixmap texture = XCreatePixmap(display, on, unsigned(textureWidth), unsigned(height),
                                   unsigned(DefaultDepth(display, screen)));
    GC gc = XCreateGC(display, texture, 0, nullptr);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                                 ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), unsigned(textureWidth),
                                 unsigned(height), 32, 0);
    XPutImage(display, texture, gc, image, 0, 0, 0, 0, unsigned(textureWidth), unsigned(height));
    image->data = nullptr;  // the vector owns the bytes
    XDestroyImage(image);
    XFreeGC(display, gc);
    XSync(display, False);
    return texture;
}

// The painter's loop: argv = {program, kPainterArgument, x, y, width, height,
// periodMs, readyFd}; one byte goes to readyFd after the first repaint. Ends
// on SIGTERM (the default action) or when the server goes.
inline int paintUntilKilled(int x, int y, int width, int height, int periodMs, int readyFd)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    Window window = XCreateWindow(display, RootWindow(display, screen), x, y, unsigned(width), unsigned(height), 0,
                                  CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                  &attributes);
    XMapRaised(display, window);
    Pixmap texture = makeScrollTexture(display, window, width, height);
    GC gc = XCreateGC(display, window, 0, nullptr);
    int offset = 0;
    auto due = std::chrono::steady_clock::now();
    for (;;) {
        offset = (offset + 7) % width;
        XCopyArea(display, texture, window, gc, offset, 0, unsigned(width), unsigned(height), 0, 0);
        XSync(display, False);
        if (readyFd >= 0) {
            const char ready = 1;
            if (write(readyFd, &ready, 1) != 1)
                return 1;
            close(readyFd);
            readyFd = -1;
        }
        due += std::chrono::milliseconds(periodMs);
        std::this_thread::sleep_until(due);
    }
}

inline int runPainterIfAsked(int argc, char** argv)
{
    if (argc < 8 || std::strcmp(argv[1], kPainterArgument) != 0)
        return -1;
    return paintUntilKilled(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                            std::atoi(argv[6]), std::atoi(argv[7]));
}

// The painter process, on DISPLAY, for as long as the object lives; the
// constructor returns after its first repaint (ok() false when none came
// within 20 s).
class MovingPainter {
public:
    MovingPainter(int x, int y, int width, int height, int periodMs)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = spawnTool({"/proc/self/exe", kPainterArgument, std::to_string(x), std::to_string(y),
                          std::to_string(width), std::to_string(height), std::to_string(periodMs),
                          std::to_string(ready[1])},
                         "");
        close(ready[1]);
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        painted_ = pid_ > 0 && poll(&wait, 1, 20000) == 1 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~MovingPainter()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    MovingPainter(const MovingPainter&) = delete;
    MovingPainter& operator=(const MovingPainter&) = delete;

    bool ok() const { return painted_ && kill(pid_, 0) == 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool painted_ = false;
};
