// The X11 event side of GameApplication:
//   - the frame loop's pump and wait (the loop itself is GameApplication.cpp's);
//   - event translation (keys, buttons, motion, focus, size);
//   - the clipboard: serving our text (in increments when it exceeds one request) and
//     fetching the owner's text (also in increments);
//   - drag and drop as a target (version 4).

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <X11/keysym.h>

#include "Application/GameApplication.h"
#include "Application/KeyCodes.h"
#include "Application/UriList.h"
#include "Application/Platform/X11/X11Window.h"
#include "Core/Clock.h"
#include "Core/HashMap.h"
#include "Core/Locks.h"
#include "Core/Log.h"
#include "Core/Utf8.h"

namespace X11Shared {
extern HashMap<u32, i32> s_keysyms;
extern String s_clipboard;
extern bool s_clipboardDropped;
extern SpinLock s_clipboardLock;
extern bool s_connectionLost;
}  // namespace X11Shared

using namespace X11Shared;

namespace {

// An outgoing transfer whose requestor stops taking chunks is dropped after this long.
constexpr u32 kTransferTimeoutMs = 10000;

i32 KeyCodeOf(KeySym keysym) {
    i32 index = s_keysyms.Find(u32(keysym));
    return index >= 0 ? s_keysyms.ValueAt(index) : 0;
}

enum class PropertyRead { kRead, kMissing, kTooLarge };

// The whole of a property of at most maxBytes bytes (as the server holds it), deleted after
// reading when asked. A property that does not exist is kMissing; a larger one, or one
// whose copy cannot be had, is kTooLarge and never copied (deleted all the same when asked).
PropertyRead ReadProperty(Display* d, Window w, Atom property, bool remove, i64 maxBytes, Atom* type, int* format,
                          String* bytes) {
    unsigned char* data = nullptr;
    unsigned long count = 0;
    unsigned long after = 0;
    // Its size first, without its data.
    int r = XGetWindowProperty(d, w, property, 0, 0, False, AnyPropertyType, type, format, &count, &after, &data);
    if (data)
        XFree(data);
    data = nullptr;
    if (r != Success || *type == None)
        return PropertyRead::kMissing;
    bool fits = u64(after) <= u64(maxBytes);
    if (fits) {
        // The owner may have grown it since: a read that leaves bytes behind is too large.
        r = XGetWindowProperty(d, w, property, 0, long((after + 3) / 4), remove ? True : False, AnyPropertyType, type,
                               format, &count, &after, &data);
        if (r != Success || *type == None) {
            if (data)
                XFree(data);
            return PropertyRead::kMissing;
        }
        u64 unit = *format == 8 ? 1 : (*format == 16 ? sizeof(short) : sizeof(long));
        String read;
        fits = after == 0 && read.TryAppend(reinterpret_cast<const char*>(data), i64(count * unit));
        if (fits)
            *bytes = static_cast<String&&>(read);
        if (data)
            XFree(data);
    }
    if (!fits && remove)
        XDeleteProperty(d, w, property);
    return fits ? PropertyRead::kRead : PropertyRead::kTooLarge;
}

void SendClientMessage(Display* d, Window to, Atom type, long a0, long a1, long a2, long a3, long a4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = a0;
    e.xclient.data.l[1] = a1;
    e.xclient.data.l[2] = a2;
    e.xclient.data.l[3] = a3;
    e.xclient.data.l[4] = a4;
    XSendEvent(d, to, False, NoEventMask, &e);
}

// The character of a keysym: Latin-1 keysyms are their code points, Unicode keysyms carry
// theirs, and the euro sign has its own. Shift+Tab's keysym (ISO_Left_Tab), which the
// lookup gives no text, is the Tab character, as Tab is: the receiver reads Shift itself.
// 0 for keys without a printable character.
i32 KeysymToCodePoint(KeySym keysym) {
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        return i32(keysym);
    if (keysym == XK_ISO_Left_Tab)
        return '\t';
    if (keysym >= 0x1000100 && keysym <= 0x110ffff)
        return i32(keysym & 0xffffff);
    if (keysym == 0x20ac)
        return 0x20ac;
    return 0;
}

String CopyClipboard() {
    s_clipboardLock.Lock();
    String copy = s_clipboard;
    s_clipboardLock.Unlock();
    return copy;
}

// dropped: the owner's text was too long, and text is empty.
void StoreClipboard(const String& text, bool dropped = false) {
    s_clipboardLock.Lock();
    s_clipboard = text;
    s_clipboardDropped = dropped;
    s_clipboardLock.Unlock();
}

// A transfer of the clipboard owner's text was dropped: the text is gone, and one line says
// so, once for a run of drops from the same owner (asked again at every focus gain).
void DropClipboardText(X11Window* x, i64 limit) {
    x->receivingIncr = false;
    x->incoming = String();
    StoreClipboard(String(), true);
    if (x->droppedOwner != x->clipboardOwner || !x->droppedOwner) {
        Log::PrintfLevel(Log::kLevelError, "Clipboard text of another program dropped: longer than %lld bytes",
                         (long long)limit);
    }
    x->droppedOwner = x->clipboardOwner;
}

// The clipboard owner's whole text arrived.
void TakeClipboardText(X11Window* x, const String& text) {
    StoreClipboard(text);
    x->droppedOwner = 0;
}

}  // namespace

// The event side, with access to the application's private state.
struct PlatformEvents {
    static bool Translate(GameApplication* app, XEvent& ev);
    static void Key(GameApplication* app, XKeyEvent& k, bool down);
    static void Button(GameApplication* app, XButtonEvent& b, bool down);
    static void ServeSelection(GameApplication* app, XSelectionRequestEvent& r);
    static void ContinueTransfer(GameApplication* app, XPropertyEvent& p);
    static void ExpireTransfers(GameApplication* app);
    static void ReceiveSelection(GameApplication* app, XSelectionEvent& s);
    static void ReceiveIncrement(GameApplication* app, XPropertyEvent& p);
    static bool Message(GameApplication* app, XClientMessageEvent& c);
    static void FinishDrop(GameApplication* app, bool accepted);
    static void ResetDrag(X11Window* x);
};
using X11Events = PlatformEvents;

// ---- The frame loop's events ----

namespace {

// The pipe that wakes a wait of the loop from any thread: made on first use, kept for the
// process (a thread may still write to it while the application goes away).
struct WakePipe {
    int readEnd = -1;
    int writeEnd = -1;
    WakePipe() {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
};

WakePipe& Wake() {
    static WakePipe pipe;
    return pipe;
}

// A stalled outgoing clipboard transfer is dropped within this much of its time-out.
constexpr i32 kTransferCheckMs = 1000;

}  // namespace

GameApplication::PumpResult GameApplication::PumpEvents() {
    Display* display = m_window->display;
    while (!s_connectionLost && HasWindow() && XPending(display)) {
        XEvent ev;
        XNextEvent(display, &ev);
        if (X11Events::Translate(this, ev))
            return PumpResult::kClosed;
    }
    if (s_connectionLost || !HasWindow())
        return PumpResult::kLost;
    X11Events::ExpireTransfers(this);
    return PumpResult::kRunning;
}

void GameApplication::WaitForEvents(i32 milliseconds) {
    if (s_connectionLost || !HasWindow())
        return;
    X11Window* x = m_window;
    // Events the library has read already (during the frame's requests) are not on the
    // socket any more; this also sends what is buffered.
    if (XPending(x->display) > 0)
        return;
    if (x->outgoing.Count() > 0 && (milliseconds < 0 || milliseconds > kTransferCheckMs))
        milliseconds = kTransferCheckMs;
    WakePipe& wake = Wake();
    pollfd fds[2] = {{ConnectionNumber(x->display), POLLIN, 0}, {wake.readEnd, POLLIN, 0}};
    poll(fds, wake.readEnd >= 0 ? 2 : 1, milliseconds);
    char bytes[64];
    while (wake.readEnd >= 0 && read(wake.readEnd, bytes, sizeof(bytes)) > 0) {
    }
}

void GameApplication::WakePlatform() {
    WakePipe& wake = Wake();
    if (wake.writeEnd < 0)
        return;
    // A full pipe already holds a wake.
    char byte = 1;
    ssize_t written = write(wake.writeEnd, &byte, 1);
    (void)written;
}

// ---- Event translation ----

bool X11Events::Translate(GameApplication* app, XEvent& ev) {
    X11Window* x = app->m_window;
    switch (ev.type) {
        case KeyPress: Key(app, ev.xkey, true); break;
        case KeyRelease: Key(app, ev.xkey, false); break;
        case ButtonPress: Button(app, ev.xbutton, true); break;
        case ButtonRelease: Button(app, ev.xbutton, false); break;
        case MotionNotify: {
            if (app->m_flags & GameApplication::kSkipNextMotion) {
                app->m_flags &= ~u32(GameApplication::kSkipNextMotion);
                break;
            }
            InputEvent e = InputEvent::Cleared();
            e.type = InputEvent::kMouse;
            e.mouseKind = InputEvent::kMousePosition;
            e.x = f64(ev.xmotion.x);
            e.y = f64(ev.xmotion.y);
            app->FeedEvent(e);
            break;
        }
        case FocusIn:
            app->SetFocused(true);
            app->RequestClipboard();
            break;
        case FocusOut: app->SetFocused(false); break;
        case ConfigureNotify: app->SetWindowSize(ev.xconfigure.width, ev.xconfigure.height); break;
        case Expose:
            // Uncovered or mapped again, the window's pixels are lost: a loop that draws on
            // demand must draw them now. The last of a series asks once for all of it.
            if (ev.xexpose.count == 0) {
                app->RequestRedraw();
                app->m_wholeFrameNeeded = 1;
            }
            break;
        case DestroyNotify:
            if (ev.xdestroywindow.window == x->window) {
                // Another client destroyed our window: as when the display is lost, the loop
                // ends and no request names the window again.
                Log::PrintfLevel(Log::kLevelError, "X error: the window was destroyed by another client");
                x->window = 0;
            }
            break;
        case SelectionClear:
            // Another client took the clipboard: whatever it offers is news.
            x->droppedOwner = 0;
            app->RequestClipboard();
            break;
        case SelectionRequest: ServeSelection(app, ev.xselectionrequest); break;
        case SelectionNotify: ReceiveSelection(app, ev.xselection); break;
        case PropertyNotify:
            if (ev.xproperty.window == x->window)
                ReceiveIncrement(app, ev.xproperty);
            else
                ContinueTransfer(app, ev.xproperty);
            break;
        case ClientMessage: return Message(app, ev.xclient);
        case MappingNotify:
            // A changed keyboard layout: the next lookups use the new mapping.
            XRefreshKeyboardMapping(&ev.xmapping);
            break;
        default: break;
    }
    return false;
}

void X11Events::Key(GameApplication* app, XKeyEvent& k, bool down) {
    X11Window* x = app->m_window;
    char text[16];
    int length = 0;
    KeySym keysym = 0;
    if (down && x->inputContext) {
        int status = 0;
        length = Xutf8LookupString(x->inputContext, &k, text, sizeof(text), &keysym, &status);
        if (status == XBufferOverflow || status == XLookupNone || status == XLookupKeySym)
            length = 0;
        if (status != XLookupKeySym && status != XLookupBoth)
            keysym = 0;
    } else if (down) {
        // Without an input context the text is Latin-1: it is taken from the keysym below.
        XLookupString(&k, nullptr, 0, &keysym, nullptr);
    }
    // The key code names the key whatever the modifiers: Shift+2 is key 50 (its shifted
    // keysym "at" has no code). Keys whose first keysym has no code keep the looked-up one.
    KeySym base = XLookupKeysym(&k, 0);
    i32 code = KeyCodeOf(base);
    if (code == 0 && keysym != 0)
        code = KeyCodeOf(keysym);
    if (keysym == 0)
        keysym = base;
    InputEvent e = InputEvent::Cleared();
    e.type = InputEvent::kKeyboard;
    e.keyboardKind = InputEvent::kKey;
    e.keyCode = u32(code);
    e.down = down ? 1 : 0;
    e.repeat = down && k.keycode == x->releasedKeycode && k.time == x->releasedTime ? 1 : 0;
    if (!down) {
        x->releasedKeycode = k.keycode;
        x->releasedTime = k.time;
    }
    app->FeedEvent(e);
    if (!down)
        return;
    if (app->IsKeyDown(Input::kKeyControl) || app->IsKeyDown(Input::kKeyAlt) || app->IsKeyDown(Input::kKeyWin))
        return;
    if (length <= 0) {
        // The lookup converts through the process's locale and gives nothing for
        // characters the locale lacks (every non-ASCII one in the "C" locale).
        i32 codePoint = KeysymToCodePoint(keysym);
        if (codePoint > 0 && codePoint != 127) {
            InputEvent c = InputEvent::Cleared();
            c.type = InputEvent::kKeyboard;
            c.keyboardKind = InputEvent::kChar;
            c.codePoint = u32(codePoint);
            app->FeedEvent(c);
        }
        return;
    }
    const char* p = text;
    const char* end = text + length;
    while (p < end) {
        const char* before = p;
        i32 codePoint = Utf8::Decode(p, end);
        if (p == before)
            ++p;  // a byte that starts no sequence
        if (codePoint < 0 || codePoint == 127)
            continue;
        InputEvent c = InputEvent::Cleared();
        c.type = InputEvent::kKeyboard;
        c.keyboardKind = InputEvent::kChar;
        c.codePoint = u32(codePoint);
        app->FeedEvent(c);
    }
}

void X11Events::Button(GameApplication* app, XButtonEvent& b, bool down) {
    InputEvent e = InputEvent::Cleared();
    e.type = InputEvent::kMouse;
    if (b.button == Button4 || b.button == Button5) {
        if (!down)
            return;
        e.mouseKind = InputEvent::kMouseWheel;
        e.wheelDelta = b.button == Button4 ? 1.0f : -1.0f;
    } else {
        e.mouseKind = InputEvent::kMouseButton;
        switch (b.button) {
            case Button1: e.button = InputEvent::kButtonLeft; break;
            case Button2: e.button = InputEvent::kButtonMiddle; break;
            case Button3: e.button = InputEvent::kButtonRight; break;
            default: e.button = 0; break;
        }
        e.pressed = down ? 1 : 0;
    }
    app->FeedEvent(e);
}

// ---- Clipboard ----

void GameApplication::RequestClipboard() {
    if (!HasWindow() || s_connectionLost)
        return;
    X11Window* x = m_window;
    Window owner = XGetSelectionOwner(x->display, x->atoms.clipboard);
    if (owner == x->window)
        return;  // our own text is already stored
    x->clipboardOwner = owner;
    if (owner != None) {
        XConvertSelection(x->display, x->atoms.clipboard, x->atoms.utf8String, x->atoms.clipboardProperty, x->window,
                          CurrentTime);
    } else {
        StoreClipboard(String());
    }
}

void X11Events::ServeSelection(GameApplication* app, XSelectionRequestEvent& r) {
    X11Window* x = app->m_window;
    Display* d = x->display;
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    if (r.target == x->atoms.utf8String && r.property != None) {
        String text = CopyClipboard();
        if (text.Length() > x->chunkSize) {
            // Too large for one request: announce the size and hand it out in chunks as
            // the requestor deletes the property.
            XSelectInput(d, r.requestor, PropertyChangeMask);
            long size = text.Length();
            XChangeProperty(d, r.requestor, r.property, x->atoms.incr, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&size), 1);
            x->outgoing.PushBack(X11OutgoingTransfer{r.requestor, r.property, text, 0, Clock::GetMilliseconds(), false});
        } else {
            XChangeProperty(d, r.requestor, r.property, x->atoms.utf8String, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.CStr()), text.Length());
        }
        reply.xselection.property = r.property;
    } else if (r.target == x->atoms.targets && r.property != None) {
        Atom targets[2] = {x->atoms.targets, x->atoms.utf8String};
        XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(targets), 2);
        reply.xselection.property = r.property;
    }
    XSendEvent(d, r.requestor, False, NoEventMask, &reply);
    XFlush(d);
}

void X11Events::ContinueTransfer(GameApplication* app, XPropertyEvent& p) {
    if (p.state != PropertyDelete)
        return;
    X11Window* x = app->m_window;
    Display* d = x->display;
    for (i32 i = 0; i < x->outgoing.Count(); ++i) {
        X11OutgoingTransfer& t = x->outgoing[i];
        if (t.requestor != p.window || t.property != p.atom)
            continue;
        t.lastActivity = Clock::GetMilliseconds();
        if (t.finished) {
            // The empty closing chunk was taken: the transfer is over.
            bool shared = false;
            for (i32 j = 0; j < x->outgoing.Count(); ++j)
                shared |= j != i && x->outgoing[j].requestor == t.requestor;
            if (!shared)
                XSelectInput(d, t.requestor, NoEventMask);
            x->outgoing[i] = x->outgoing[x->outgoing.Count() - 1];
            x->outgoing.Resize(x->outgoing.Count() - 1);
        } else {
            i32 n = t.text.Length() - t.offset;
            if (n > x->chunkSize)
                n = x->chunkSize;
            XChangeProperty(d, t.requestor, t.property, x->atoms.utf8String, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(t.text.CStr() + t.offset), n);
            t.offset += n;
            t.finished = n == 0;
        }
        XFlush(d);
        return;
    }
}

void X11Events::ExpireTransfers(GameApplication* app) {
    X11Window* x = app->m_window;
    u32 now = Clock::GetMilliseconds();
    for (i32 i = x->outgoing.Count() - 1; i >= 0; --i) {
        if (now - x->outgoing[i].lastActivity < kTransferTimeoutMs)
            continue;
        Log::Printf("warning: clipboard transfer to 0x%llx stalled, dropped", (unsigned long long)x->outgoing[i].requestor);
        x->outgoing[i] = x->outgoing[x->outgoing.Count() - 1];
        x->outgoing.Resize(x->outgoing.Count() - 1);
    }
}

void X11Events::ReceiveSelection(GameApplication* app, XSelectionEvent& s) {
    X11Window* x = app->m_window;
    Display* d = x->display;
    if (s.property == None) {
        if (s.selection == x->atoms.xdndSelection && x->dndDropPending)
            FinishDrop(app, false);
        return;
    }
    Atom type = None;
    int format = 0;
    String bytes;
    bool isDrop = s.property == x->atoms.xdndSelection;
    PropertyRead read = ReadProperty(d, x->window, s.property, !isDrop, app->m_clipboardLimit, &type, &format, &bytes);
    if (read != PropertyRead::kRead) {
        if (isDrop) {
            XDeleteProperty(d, x->window, s.property);
            if (x->dndDropPending)
                FinishDrop(app, false);
        } else if (read == PropertyRead::kTooLarge && s.property == x->atoms.clipboardProperty) {
            DropClipboardText(x, app->m_clipboardLimit);
        }
        return;
    }
    if (isDrop) {
        XDeleteProperty(d, x->window, s.property);
        if (!x->dndDropPending)
            return;
        Array<String> paths;
        if (type == x->atoms.uriList || type == x->atoms.utf8String) {
            char host[256] = {};
            gethostname(host, sizeof(host) - 1);
            UriList::ParseLocalFiles(bytes.CStr(), bytes.Length(), host, paths);
        }
        FinishDrop(app, paths.Count() > 0);
        if (paths.Count() > 0)
            app->OnFilesDropped(paths);
        return;
    }
    if (s.property != x->atoms.clipboardProperty)
        return;
    if (type == x->atoms.incr) {
        // The owner sends the text in chunks once the property is gone (it was deleted
        // on reading). Its value is a lower bound of the size: one past the limit is
        // refused at once, and the owner then waits for a deletion that never comes.
        x->incoming = String();
        long lowerBound = 0;
        if (format == 32 && bytes.Length() >= i32(sizeof(long)))
            memcpy(&lowerBound, bytes.CStr(), sizeof(long));
        x->receivingIncr = i64(u32(lowerBound)) <= app->m_clipboardLimit;
        if (!x->receivingIncr)
            DropClipboardText(x, app->m_clipboardLimit);
        else
            x->incoming.TryReserve(i64(u32(lowerBound)));  // the chunks then grow no copies
        return;
    }
    if (type == x->atoms.utf8String)
        TakeClipboardText(x, bytes);
}

void X11Events::ReceiveIncrement(GameApplication* app, XPropertyEvent& p) {
    X11Window* x = app->m_window;
    if (!x->receivingIncr || p.state != PropertyNewValue || p.atom != x->atoms.clipboardProperty)
        return;
    Atom type = None;
    int format = 0;
    String chunk;
    // Each chunk may take what the limit leaves; past it the transfer is dropped, and the
    // chunk the owner sends next is never read, so it sends nothing more.
    i64 room = app->m_clipboardLimit - x->incoming.Length();
    PropertyRead read = ReadProperty(x->display, x->window, p.atom, true, room, &type, &format, &chunk);
    if (read == PropertyRead::kMissing)
        return;
    if (read == PropertyRead::kRead && chunk.IsEmpty()) {
        x->receivingIncr = false;
        TakeClipboardText(x, x->incoming);
        x->incoming = String();
        return;
    }
    if (read == PropertyRead::kTooLarge || !x->incoming.TryAppend(chunk.CStr(), chunk.Length()))
        DropClipboardText(x, app->m_clipboardLimit);
}

// ---- Drag and drop ----

void X11Events::ResetDrag(X11Window* x) {
    x->dndSource = 0;
    x->dndType = None;
    x->dndDropPending = false;
}

void X11Events::FinishDrop(GameApplication* app, bool accepted) {
    X11Window* x = app->m_window;
    if (x->dndSource) {
        SendClientMessage(x->display, x->dndSource, x->atoms.xdndFinished, long(x->window), accepted ? 1 : 0,
                          accepted ? long(x->atoms.xdndActionPrivate) : long(None), 0, 0);
        XFlush(x->display);
    }
    ResetDrag(x);
}

bool X11Events::Message(GameApplication* app, XClientMessageEvent& c) {
    X11Window* x = app->m_window;
    const X11Atoms& a = x->atoms;
    Display* d = x->display;
    if (c.message_type == a.wmProtocols && c.format == 32 && Atom(c.data.l[0]) == a.wmDeleteWindow) {
        if (!app->CanClose())
            return false;
        app->FlushMainThreadQueues();
        app->OnQuit();
        return true;
    }
    if (c.message_type == a.xdndEnter) {
        ResetDrag(x);
        x->dndSource = Window(c.data.l[0]);
        Atom offered[3] = {Atom(c.data.l[2]), Atom(c.data.l[3]), Atom(c.data.l[4])};
        bool offersUriList = false;
        bool offersText = false;
        if (c.data.l[1] & 1) {
            Atom type = None;
            int format = 0;
            unsigned char* data = nullptr;
            unsigned long count = 0, after = 0;
            if (XGetWindowProperty(d, x->dndSource, a.xdndTypeList, 0, 1024, False, XA_ATOM, &type, &format, &count,
                                   &after, &data) == Success &&
                type == XA_ATOM && format == 32) {
                const Atom* list = reinterpret_cast<const Atom*>(data);
                for (unsigned long i = 0; i < count; ++i) {
                    offersUriList |= list[i] == a.uriList;
                    offersText |= list[i] == a.utf8String;
                }
            }
            if (data)
                XFree(data);
        } else {
            for (Atom t : offered) {
                offersUriList |= t == a.uriList;
                offersText |= t == a.utf8String;
            }
        }
        x->dndType = offersUriList ? a.uriList : (offersText ? a.utf8String : Atom(None));
        return false;
    }
    if (c.message_type == a.xdndPosition) {
        Window source = Window(c.data.l[0]);
        bool accept = source == x->dndSource && x->dndType != None;
        SendClientMessage(d, source, a.xdndStatus, long(x->window), accept ? 1 : 0, 0, 0,
                          accept ? long(a.xdndActionPrivate) : long(None));
        XFlush(d);
        return false;
    }
    if (c.message_type == a.xdndLeave) {
        ResetDrag(x);
        return false;
    }
    if (c.message_type == a.xdndDrop) {
        Window source = Window(c.data.l[0]);
        if (source != x->dndSource || x->dndType == None) {
            // Nothing usable was offered (or no drag was announced): refuse the drop.
            x->dndSource = source;
            FinishDrop(app, false);
            return false;
        }
        x->dndDropPending = true;
        XConvertSelection(d, a.xdndSelection, x->dndType, a.xdndSelection, x->window, Time(c.data.l[2]));
        XFlush(d);
        return false;
    }
    return false;
}
