// IncrOwner: a clipboard owner for the tests, honest or hostile. It takes the CLIPBOARD
// selection and serves UTF8_STRING text of any size without holding it: every chunk is cut
// from one repeated buffer, so gigabytes cost nothing here.
//
//   IncrOwner [--claim N] [--total N] [--chunk N] [--plain]
//
// --total: the bytes of text served (default 1 MiB); --claim: the size announced in the INCR
// property (default the total; a liar claims less, a bragger more); --chunk: bytes per
// increment (default 256 KiB); --plain: no increments, one property appended to the total
// size instead. Prints "ready" once it owns the clipboard; when it loses the ownership it
// prints "sent B bytes in T transfers" and exits 0.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

struct Transfer {
    Window requestor = 0;
    Atom property = None;
    unsigned long long sent = 0;
    bool finished = false;
};

unsigned long long Number(const char* text) { return strtoull(text, nullptr, 0); }

}  // namespace

int main(int argc, char** argv) {
    unsigned long long total = 1 << 20;
    unsigned long long claim = ~0ull;
    unsigned long long chunk = 256 << 10;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--plain"))
            plain = true;
        else if (i + 1 < argc && !strcmp(argv[i], "--total"))
            total = Number(argv[++i]);
        else if (i + 1 < argc && !strcmp(argv[i], "--claim"))
            claim = Number(argv[++i]);
        else if (i + 1 < argc && !strcmp(argv[i], "--chunk"))
            chunk = Number(argv[++i]);
        else {
            fprintf(stderr, "IncrOwner: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (claim == ~0ull)
        claim = total;
    if (chunk == 0)
        chunk = 1;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        fprintf(stderr, "IncrOwner: no display\n");
        return 1;
    }
    Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom targets = XInternAtom(d, "TARGETS", False);
    Atom incr = XInternAtom(d, "INCR", False);
    std::string buffer;
    while (buffer.size() < chunk)
        buffer += "hostile clipboard text, served again and again\n";
    XSetSelectionOwner(d, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(d, clipboard) != window) {
        fprintf(stderr, "IncrOwner: could not take the clipboard\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    Transfer transfer;
    unsigned long long sentTotal = 0;
    int transfers = 0;
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionClear)
            break;
        if (e.type == SelectionRequest) {
            XSelectionRequestEvent& r = e.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.time = r.time;
            reply.xselection.property = None;
            if (r.target == targets && r.property != None) {
                Atom list[2] = {targets, utf8};
                XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(list), 2);
                reply.xselection.property = r.property;
            } else if (r.target == utf8 && r.property != None) {
                ++transfers;
                if (plain) {
                    // One property of the whole size, built in appended pieces.
                    unsigned long long left = total;
                    int mode = PropModeReplace;
                    do {
                        unsigned long long n = left < chunk ? left : chunk;
                        XChangeProperty(d, r.requestor, r.property, utf8, 8, mode,
                                        reinterpret_cast<const unsigned char*>(buffer.data()), int(n));
                        mode = PropModeAppend;
                        left -= n;
                        sentTotal += n;
                    } while (left > 0);
                } else {
                    // A new request replaces any transfer in progress, which then stalls.
                    transfer = Transfer{r.requestor, r.property, 0, false};
                    XSelectInput(d, r.requestor, PropertyChangeMask);
                    long size = long(claim & 0xffffffffull);
                    XChangeProperty(d, r.requestor, r.property, incr, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(&size), 1);
                }
                reply.xselection.property = r.property;
            }
            XSendEvent(d, r.requestor, False, NoEventMask, &reply);
            XFlush(d);
        } else if (e.type == PropertyNotify) {
            XPropertyEvent& p = e.xproperty;
            if (p.state != PropertyDelete || p.window != transfer.requestor || p.atom != transfer.property ||
                transfer.finished)
                continue;
            unsigned long long left = total - transfer.sent;
            unsigned long long n = left < chunk ? left : chunk;
            XChangeProperty(d, transfer.requestor, transfer.property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(buffer.data()), int(n));
            transfer.sent += n;
            sentTotal += n;
            transfer.finished = n == 0;
            XFlush(d);
        }
    }
    printf("sent %llu bytes in %d transfers\n", sentTotal, transfers);
    fflush(stdout);
    XCloseDisplay(d);
    return 0;
}
