#pragma once

// The X11 state of the application's window, shared by the sources of the X11 side only
// (it includes Xlib; nothing else includes this header).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"

// Undo the Xlib macro that clashes with engine names.
#ifdef Status
#undef Status
#endif

struct X11Atoms {
    Atom targets;
    Atom clipboardProperty;  // "MY_CLIPBOARD_TEXT"
    Atom clipboard;
    Atom utf8String;
    Atom incr;
    Atom netWmState;
    Atom netWmStateFullscreen;
    Atom wmProtocols;
    Atom wmDeleteWindow;
    Atom netWmStateMaximizedHorz;
    Atom netWmStateMaximizedVert;
    Atom netActiveWindow;
    Atom xdndAware;
    Atom xdndEnter;
    Atom xdndPosition;
    Atom xdndStatus;
    Atom xdndLeave;
    Atom xdndDrop;
    Atom xdndActionPrivate;
    Atom xdndFinished;
    Atom xdndSelection;
    Atom xdndTypeList;
    Atom uriList;  // "text/uri-list"
};

// A clipboard copy larger than one request, served in chunks as the requestor deletes
// the property (the INCR protocol).
struct X11OutgoingTransfer {
    Window requestor;
    Atom property;
    String text;
    i32 offset;
    u32 lastActivity;  // milliseconds
    bool finished;     // the closing empty chunk was written
};

struct PlatformWindow {
    Display* display = nullptr;
    Window window = 0;
    Window root = 0;
    int screen = 0;
    Visual* visual = nullptr;
    int depth = 0;
    XVisualInfo* visualInfo = nullptr;
    Colormap colormap = 0;
    void* glContext = nullptr;
    void* fbConfig = nullptr;
    XIM inputMethod = nullptr;
    XIC inputContext = nullptr;
    Cursor invisibleCursor = 0;
    X11Atoms atoms{};
    // Pointer acceleration saved while in relative mode.
    int accelNumerator = 0;
    int accelDenominator = 0;
    int accelThreshold = 0;
    // Largest property chunk one request carries.
    i32 chunkSize = 0;
    // The last key release: auto-repeat sends a release and a press with one time stamp.
    unsigned int releasedKeycode = 0;
    Time releasedTime = 0;

    Array<X11OutgoingTransfer> outgoing;
    // An incoming INCR paste in progress.
    bool receivingIncr = false;
    String incoming;
    // The clipboard owner asked last, and the one whose text was last dropped as too long
    // (0 after a text arrived whole).
    Window clipboardOwner = 0;
    Window droppedOwner = 0;

    // Drag and drop: the source of the current drag, the type asked for (0 when it offers
    // none that we take) and whether a drop waits for its data.
    Window dndSource = 0;
    Atom dndType = 0;
    bool dndDropPending = false;
};

using X11Window = PlatformWindow;
