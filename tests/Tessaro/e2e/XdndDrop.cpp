// XdndDrop WINDOW PATH...: drops the files on the window as a drag source of the XDND
// protocol (version 4) would: enter, position, drop once the target answers, then serves
// "text/uri-list" until the target reports that it finished. Exit status 0 when it did.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: XdndDrop WINDOW PATH...\n");
        return 2;
    }
    Window target = Window(strtoul(argv[1], nullptr, 0));
    std::string list;
    for (int i = 2; i < argc; ++i)
        list += std::string("file://") + argv[i] + "\r\n";
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 2;
    Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, XInternAtom(d, "XdndSelection", False), source, CurrentTime);
    Atom uriList = XInternAtom(d, "text/uri-list", False);
    auto send = [&](const char* name, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = XInternAtom(d, name, False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(d, target, False, NoEventMask, &e);
        XFlush(d);
    };
    send("XdndEnter", 4L << 24, long(uriList), 0, 0);
    send("XdndPosition", 0, (100 << 16) | 100, CurrentTime, long(XInternAtom(d, "XdndActionCopy", False)));
    Atom status = XInternAtom(d, "XdndStatus", False);
    Atom finished = XInternAtom(d, "XdndFinished", False);
    bool dropped = false;
    bool done = false;
    for (int round = 0; round < 5000 && !done; ++round) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ClientMessage && e.xclient.message_type == status && !dropped) {
                send("XdndDrop", 0, CurrentTime, 0, 0);
                dropped = true;
            } else if (e.type == ClientMessage && e.xclient.message_type == finished) {
                done = true;
            } else if (e.type == SelectionRequest) {
                XSelectionRequestEvent& r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                reply.xselection.property = None;
                if (r.target == uriList) {
                    XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
                    reply.xselection.property = r.property;
                }
                XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                XFlush(d);
            }
        }
        timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    XDestroyWindow(d, source);
    XCloseDisplay(d);
    return done ? 0 : 1;
}
