#!/usr/bin/python3
# The slide-show observer of the presentation companion: connects to the
# companion's LibreOffice over the UNO pipe that the office was started with
# (argument 1: its name) and reports the show's real position as lines on
# standard output, whatever moved it (keys, mouse, timings, the end):
#   ready                   connected; shows are watched from now on
#   show <slide> <count>    a show runs (slide numbers from 1)
#   slide <slide> <count>   the show went to another slide
#   end <slide> <count>     the show ended; the slide it stood at last
#   unavailable <reason>    no connection: the companion goes on without us
# Standard output is a socket: the companion's commands come in on it, one a
# line:
#   goto <n>                the running show goes to its n-th slide, counted
#                           as the reports count (hidden slides are no part
#                           of the show)
# Ends when the office goes away (its bridge closes) or the companion does.
import os
import stat
import sys
import threading
import time

CONNECT_WAIT_S = 120   # a cold office under load takes long to make its pipe
LOOK_S = 0.1           # between looks for the pipe while the office starts
# A show's controller may come a moment after its window's first event.
CONTROLLER_LOOKS_S = (0.1, 0.3, 0.6, 1.2, 2.5)

output_lock = threading.Lock()


def say(line):
    with output_lock:
        try:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
        except (BrokenPipeError, OSError):
            os._exit(0)  # the companion is gone


def pipe_path(name):
    # Where LibreOffice's pipe connector puts a named pipe of this user.
    folder = "/tmp" if os.access("/tmp", os.W_OK) else "/var/tmp"
    return "%s/OSL_PIPE_%d_%s" % (folder, os.getuid(), name)


def wait_for_own_pipe(name, deadline):
    """Waits for the office's socket; only ours, and only we may connect
    (connecting needs write permission)."""
    path = pipe_path(name)
    while time.monotonic() < deadline:
        try:
            st = os.lstat(path)
        except FileNotFoundError:
            time.sleep(LOOK_S)
            continue
        if not stat.S_ISSOCK(st.st_mode) or st.st_uid != os.getuid() or st.st_mode & 0o022:
            return "the office's pipe %s is not this user's alone" % path
        return None
    return "no pipe from the office within %d s" % CONNECT_WAIT_S


class ShowWatch:
    """The show of each presentation document, from the office's own events."""

    def __init__(self, uno, unohelper, interfaces):
        self.uno = uno
        self.lock = threading.RLock()
        self.shows = {}  # document key -> [controller, last slide, count]
        self.documents = {}  # document key -> the presentation document
        watch = self

        class SlideListener(unohelper.Base, interfaces["XSlideShowListener"]):
            def __init__(self, key, controller):
                self.key, self.controller = key, controller

            def slideTransitionStarted(self):
                watch.moved(self.key, self.controller, "slide")

            def paused(self):
                # The end of the slides ("click to exit") pauses the show.
                watch.moved(self.key, self.controller, "slide")

            def slideEnded(self, reverse):
                pass

            def resumed(self):
                pass

            def slideTransitionEnded(self):
                pass

            def slideAnimationsEnded(self):
                pass

            def hyperLinkClicked(self, link):
                pass

            def beginEvent(self, node):
                pass

            def endEvent(self, node):
                pass

            def repeat(self, node, count):
                pass

            def disposing(self, event):
                pass

        class DocumentListener(unohelper.Base, interfaces["XDocumentEventListener"]):
            def documentEventOccured(self, event):
                watch.document_event(event.Source, event.EventName)

            def disposing(self, event):
                pass

        self.SlideListener = SlideListener
        self.DocumentListener = DocumentListener

    @staticmethod
    def key_of(document):
        try:
            return document.getURL() or str(id(document))
        except Exception:
            return str(id(document))

    def position(self, controller):
        try:
            if not controller.isRunning():
                return None
            return controller.getCurrentSlideIndex() + 1, controller.getSlideCount()
        except Exception:
            return None

    # No call into the office is made while holding the lock: the office
    # calls our listeners with its own lock held, and a call of ours from
    # another thread waits for that lock.
    def moved(self, key, controller, kind):
        at = self.position(controller)
        if at is None or at[0] < 1:
            return
        with self.lock:
            show = self.shows.get(key)
            if show is None or show[0] is not controller:
                return
            show[1], show[2] = at
            say("%s %d %d" % (kind, at[0], at[1]))

    def look(self, document):
        """Hooks a show that runs now, reports one that has ended."""
        if not hasattr(document, "getPresentation"):
            return True
        key = self.key_of(document)
        with self.lock:
            self.documents[key] = document
        try:
            controller = document.getPresentation().getController()
        except Exception:
            controller = None
        running = controller is not None and self.position(controller) is not None
        with self.lock:
            show = self.shows.get(key)
            previous = show[0] if show is not None else None
        same = previous is not None and running and controller == previous
        with self.lock:
            show = self.shows.get(key)
            if show is not None and show[0] is previous and not same:
                del self.shows[key]
                say("end %d %d" % (show[1], show[2]))
                show = None
            hook = running and show is None
            if hook:
                self.shows[key] = [controller, 0, 0]
        if hook:
            controller.addSlideShowListener(self.SlideListener(key, controller))
            self.moved(key, controller, "show")
        return running

    def go_to(self, slide):
        """Moves the running show to its slide number `slide` (from 1): the
        controller the document has now (a show started again has a new one)."""
        with self.lock:
            documents = list(self.documents.values())
        for document in documents:
            try:
                controller = document.getPresentation().getController()
                if controller is not None and controller.isRunning() and 1 <= slide <= controller.getSlideCount():
                    controller.gotoSlideIndex(slide - 1)
                    return
            except Exception as error:
                print("show_watch: %s" % error, file=sys.stderr, flush=True)

    def document_event(self, document, name):
        try:
            running = self.look(document)
        except Exception as error:
            print("show_watch: %s" % error, file=sys.stderr, flush=True)
            return
        if name == "OnViewCreated" and not running:
            threading.Thread(target=self.look_again, args=(document,), daemon=True).start()

    def look_again(self, document):
        for wait in CONTROLLER_LOOKS_S:
            time.sleep(wait)
            try:
                if self.look(document):
                    return
            except Exception:
                return


def serve_commands(watch):
    """The companion's commands on standard output's socket; ends with it."""
    try:
        commands = os.fdopen(os.dup(1), "r", encoding="utf-8", errors="replace")
        for line in commands:
            words = line.split()
            if len(words) == 2 and words[0] == "goto" and words[1].isdigit():
                watch.go_to(int(words[1]))
    except OSError:
        pass  # not a socket: no commands


def main():
    if len(sys.argv) != 2 or not sys.argv[1].replace("_", "").isalnum():
        say("unavailable no pipe name")
        return 0
    name = sys.argv[1]
    try:
        import uno
        import unohelper
        from com.sun.star.document import XDocumentEventListener
        from com.sun.star.lang import XEventListener
        from com.sun.star.presentation import XSlideShowListener
    except ImportError as error:
        say("unavailable no UNO bridge for Python (%s)" % error)
        return 0
    local = uno.getComponentContext()
    services = local.ServiceManager
    deadline = time.monotonic() + CONNECT_WAIT_S
    while True:
        refused = wait_for_own_pipe(name, deadline)
        if refused:
            say("unavailable " + refused)
            return 0
        try:
            connector = services.createInstanceWithContext("com.sun.star.connection.Connector", local)
            connection = connector.connect("pipe,name=" + name)
            factory = services.createInstanceWithContext("com.sun.star.bridge.BridgeFactory", local)
            bridge = factory.createBridge("", "urp", connection, None)
            break
        except Exception as error:
            # The pipe's file comes a moment before the office listens on it.
            if time.monotonic() >= deadline:
                say("unavailable cannot connect to the office (%s)" % error)
                return 0
            time.sleep(LOOK_S)

    gone = threading.Event()

    class BridgeListener(unohelper.Base, XEventListener):
        def disposing(self, event):
            gone.set()

    try:
        bridge.addEventListener(BridgeListener())
        context = bridge.getInstance("StarOffice.ComponentContext")
        watch = ShowWatch(uno, unohelper, {"XSlideShowListener": XSlideShowListener,
                                           "XDocumentEventListener": XDocumentEventListener})
        broadcaster = context.getValueByName("/singletons/com.sun.star.frame.theGlobalEventBroadcaster")
        broadcaster.addDocumentEventListener(watch.DocumentListener())
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        documents = desktop.getComponents().createEnumeration()
        while documents.hasMoreElements():
            watch.look(documents.nextElement())  # a show that ran before we came
    except Exception as error:
        say("unavailable the office did not answer (%s)" % error)
        return 0
    threading.Thread(target=serve_commands, args=(watch,), daemon=True).start()
    say("ready")
    gone.wait()
    return 0


if __name__ == "__main__":
    try:
        code = main()
    except KeyboardInterrupt:
        code = 0
    sys.stdout.flush()
    os._exit(code)  # not waiting for the bridge's threads
