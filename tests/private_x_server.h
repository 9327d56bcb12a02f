#pragma once
// A private Xvfb for a test, with a compositing manager when asked. Besides
// a screen nobody else draws on, it gives a test in namespaces of its own
// (own_namespaces.h) an X server in its own process namespace: the server
// names each window's client by its process id in the server's namespace
// (the resource extension), which is then the id the test and the programs
// it starts know. The server itself listens in the network namespace the
// test came from, where it sees which display numbers the machine's other
// X servers hold; the test's programs reach it through its socket file.
#include "own_namespaces.h"
#include "wait_until.h"
#include "platform/spawn.h"

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>

// An Xvfb of 1920 x 1080 on a display number of its own choice, with
// xcompmgr when `compositor` and openbox after startWindowManager; all end
// with the object. DISPLAY names it once started. Each step may take up to
// 30 s on a busy machine.
class PrivateXServer {
public:
    bool start(bool compositor, std::string& why)
    {
        // Xvfb takes the first free number itself and writes it to the pipe
        // once it listens (-displayfd): no other server, of this run or of
        // another on the machine, can take the number between a look and
        // the start.
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            why = "pipe failed";
            return false;
        }
        SpawnRequest x;
        x.program = "Xvfb";
        x.searchPath = true;
        x.arguments = {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-ac"};
        x.stdoutFd = pipeFds[1];
        server_ = spawnOutside(x);
        ::close(pipeFds[1]);
        if (!server_) {
            ::close(pipeFds[0]);
            why = "Xvfb did not start";
            return false;
        }
        const std::string number = readLine(pipeFds[0], 30000);
        ::close(pipeFds[0]);
        if (number.empty()) {
            why = "Xvfb named no display within 30 s";
            return false;
        }
        name_ = ":" + number;
        setenv("DISPLAY", name_.c_str(), 1);
        if (!waitUntil([&] { return (display_ = XOpenDisplay(name_.c_str())) != nullptr; }, std::chrono::seconds(30),
                       std::chrono::milliseconds(25))) {
            why = "cannot open " + name_;
            return false;
        }
        if (compositor) {
            SpawnRequest c;
            c.program = "xcompmgr";
            c.searchPath = true;
            compositor_ = spawnProcess(c);
            if (!compositor_) {
                why = "xcompmgr did not start";
                return false;
            }
            // Running once it owns the compositing selection.
            const Atom selection = XInternAtom(display_, "_NET_WM_CM_S0", False);
            if (!waitUntil([&] { return XGetSelectionOwner(display_, selection) != None; }, std::chrono::seconds(30),
                           std::chrono::milliseconds(25))) {
                why = "xcompmgr never took the compositing selection";
                return false;
            }
        }
        return true;
    }
    // Starts openbox (an EWMH window manager: layers, focus-stealing rules,
    // _NET_CLIENT_LIST_STACKING) on the started server and waits until it
    // manages the screen.
    bool startWindowManager(std::string& why)
    {
        SpawnRequest wm;
        wm.program = "openbox";
        wm.searchPath = true;
        wm.arguments = {"--sm-disable"};
        windowManager_ = spawnProcess(wm);
        if (!windowManager_) {
            why = "openbox did not start";
            return false;
        }
        // A manager holds the screen's WM_S0 selection while it runs.
        const Atom selection = XInternAtom(display_, "WM_S0", False);
        if (!waitUntil([&] { return XGetSelectionOwner(display_, selection) != None; }, std::chrono::seconds(30),
                       std::chrono::milliseconds(25))) {
            why = "openbox never took the screen";
            return false;
        }
        return true;
    }
    ~PrivateXServer()
    {
        if (display_)
            XCloseDisplay(display_);
        for (auto* p : {&windowManager_, &compositor_, &server_})
            if (*p && (*p)->signal(SIGTERM))
                (*p)->waitFor(kInfiniteWait);
    }
    const std::string& name() const { return name_; }
    Display* display() const { return display_; }

private:
    // `request` started in the network namespace the test came from (the
    // child starts in the calling thread's).
    static std::unique_ptr<ProcessHandle> spawnOutside(const SpawnRequest& request)
    {
        const int outside = own_namespaces::outsideNetwork();
        if (outside < 0)
            return spawnProcess(request);
        const int here = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (here < 0)
            return nullptr;
        std::unique_ptr<ProcessHandle> process;
        if (::setns(outside, CLONE_NEWNET) == 0) {
            process = spawnProcess(request);
            if (::setns(here, CLONE_NEWNET) != 0) {
                std::perror("private X server: back to the test's network namespace");
                std::abort();
            }
        }
        ::close(here);
        return process;
    }

    // One line from `fd` without its newline; "" when none came within
    // `timeoutMs` or the writer ended first.
    static std::string readLine(int fd, int timeoutMs)
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return {};
            char c;
            if (::read(fd, &c, 1) != 1)
                return {};
            if (c == '\n')
                return line;
            line.push_back(c);
        }
    }

    std::string name_;
    Display* display_ = nullptr;
    std::unique_ptr<ProcessHandle> server_;
    std::unique_ptr<ProcessHandle> compositor_;
    std::unique_ptr<ProcessHandle> windowManager_;
};
