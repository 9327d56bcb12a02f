// VRIXWin10Impl: publishes the primary monitor in per-user shared memory at
// the rate its link clients ask for, announcing every tick on
// 127.0.0.1:41110. Started by the main program's capture service without
// arguments; runs until SIGTERM or SIGINT. Writes nothing to its console.
//
// Exit codes: 0 after a signal and for a second copy; 1 when the shared
// objects cannot be made (another user's objects hold the names) or the
// port cannot be bound.
#include "capture/vrixwin10impl/instance_lock.h"
#include "capture/vrixwin10impl/tcp_server.h"
#include "capture/vrixwin10impl/win10_vrix.h"
#include "capture/vrixwin10impl/xcb_desktop_grabber.h"

#include <boost/asio/signal_set.hpp>

#include <csignal>

int main()
{
    InstanceLock instance("{94023F9A-6340-4D8F-A612-8E813B52DBA2}");
    if (!instance.acquired())
        return instance.heldElsewhere() ? 0 : 1;
    std::signal(SIGPIPE, SIG_IGN);

    const CaptureLinkNames names = defaultCaptureLinkNames();
    // Declared in the order of teardown's reverse: the capturer (and its
    // thread, which announces to the server) goes before the server.
    TcpServer server;
    XcbDesktopGrabber grabber;
    Win10VRIX capturer(names, grabber, server);
    if (!capturer.objectsReady())
        return 1;
    server.setCapture(&capturer);
    // Both objects exist before anyone can connect.
    if (!server.listen("127.0.0.1", names.port))
        return 1;

    boost::asio::signal_set signals(server.ioContext(), SIGTERM, SIGINT);
    signals.async_wait([&server](const boost::system::error_code& error, int) {
        if (!error)
            server.stop();
    });
    server.run();
    // ~Win10VRIX: rate 0, thread joined, objects unlinked; then the server.
    return 0;
}
