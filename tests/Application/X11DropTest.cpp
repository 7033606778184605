/*
 * Plays the source side of an X11 drag and drop (XDND) against a RecordingApp window and checks
 * both the answers sent back and the paths delivered. Drag opens its own X connection on the
 * script thread while the application's loop runs on the test's thread, so the two talk only
 * through the server. A drag goes enter, position, status, drop, selection request, finished. The
 * tests then call Sync before they take the drops, and compare results after RunScript has joined
 * the script thread.
 */
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/Application/X11TestSupport.h"

using namespace x11test;

namespace {

// A small drag source: announces types, moves over the target, optionally leaves, drops,
// serves the selection, and reports the target's answers.
struct DropResult {
    bool statusSeen = false;
    bool statusAccepted = false;
    bool finishedSeen = false;
    bool finishedAccepted = false;
};

// What one drag offers. The same data is served for whichever of the types the target asks for, so
// the order and number of types affect only the announcement.
struct DragPlan {
    std::vector<std::string> types;
    std::string data;
    bool leaveBeforeDrop = false;
};

// Runs one whole drag and returns the target's answers. A field stays false if its message never
// came within five seconds, so a refusal and silence differ only in the two seen flags.
DropResult Drag(u64 target, const DragPlan& plan) {
    DropResult result;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        ADD_FAILURE() << "no display";
        return result;
    }
    Window root = DefaultRootWindow(d);
    Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    Atom selection = XInternAtom(d, "XdndSelection", False);
    // The source must own the selection before it announces anything, since the target fetches the
    // data by a request to the selection's owner.
    XSetSelectionOwner(d, selection, source, CurrentTime);
    std::vector<Atom> types;
    for (const std::string& t : plan.types)
        types.push_back(XInternAtom(d, t.c_str(), False));
    // XdndEnter has room for three types. A longer list goes into a property on the source window,
    // written before the message that makes the target look for it.
    if (types.size() > 3) {
        XChangeProperty(d, source, XInternAtom(d, "XdndTypeList", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(types.data()), int(types.size()));
    }
    auto send = [&](const char* name, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = Window(target);
        e.xclient.message_type = XInternAtom(d, name, False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(d, Window(target), False, NoEventMask, &e);
        XFlush(d);
    };
    // The protocol version, 4, sits in the top byte, and bit 0 says that the types are in the
    // property: four types give 0x04000001, two give 0x04000000. In the first case the three type
    // slots stay 0.
    long enterFlags = (4L << 24) | (types.size() > 3 ? 1 : 0);
    auto typeAt = [&](size_t i) { return i < types.size() && types.size() <= 3 ? long(types[i]) : 0L; };
    send("XdndEnter", enterFlags, typeAt(0), typeAt(1), typeAt(2));
    // The pointer position is in root coordinates, x in the upper 16 bits and y in the lower, here
    // 10 and 10.
    send("XdndPosition", 0, (10 << 16) | 10, CurrentTime, long(XInternAtom(d, "XdndActionCopy", False)));
    Atom status = XInternAtom(d, "XdndStatus", False);
    Atom finished = XInternAtom(d, "XdndFinished", False);
    bool dropped = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline && !result.finishedSeen) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ClientMessage && e.xclient.message_type == status) {
                result.statusSeen = true;
                result.statusAccepted = (e.xclient.data.l[1] & 1) != 0;
            } else if (e.type == ClientMessage && e.xclient.message_type == finished) {
                result.finishedSeen = true;
                result.finishedAccepted = (e.xclient.data.l[1] & 1) != 0;
            } else if (e.type == SelectionRequest) {
                // The data is written to the requestor's property first and the notify sent after
                // it, so it is there when the target reads. For a type that was not offered the
                // property stays None, which tells the target that the conversion failed.
                XSelectionRequestEvent& r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                reply.xselection.property = None;
                for (Atom t : types) {
                    if (t == r.target) {
                        XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(plan.data.data()), int(plan.data.size()));
                        reply.xselection.property = r.property;
                    }
                }
                XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                XFlush(d);
            }
        }
        // The drop waits for the first status and goes out once, even after a refusal or a leave,
        // so that the target has to answer it with XdndFinished in those cases too.
        if (result.statusSeen && !dropped) {
            if (plan.leaveBeforeDrop)
                send("XdndLeave", 0, 0, 0, 0);
            send("XdndDrop", 0, CurrentTime, 0, 0);
            dropped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XDestroyWindow(d, source);
    XCloseDisplay(d);
    return result;
}

class X11DropTest : public testing::Test {
protected:
    void SetUp() override { RequireDisplay(); }
};

TEST_F(X11DropTest, DroppedFilesArriveDecodedWhateverTheirNames) {
    std::string dir = testing::TempDir() + "drop " + std::to_string(getpid()) + " \xc3\xa9t\xc3\xa9";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string first = dir + "/two words.tess";
    std::string second = dir + "/na\xc3\xafve #1 100%.tess";
    for (const std::string& p : {first, second})
        close(open(p.c_str(), O_CREAT | O_WRONLY, 0600));
    auto encode = [](const std::string& path) {
        std::string out = "file://";
        // The byte must be unsigned: 0xC3 then prints as %C3, where a negative char would be
        // widened to FFFFFFC3 and cut to %FF by the four-byte buffer.
        for (unsigned char c : path) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
                c == '-' || c == '_') {
                out += char(c);
            } else {
                char hex[4];
                snprintf(hex, sizeof(hex), "%%%02X", c);
                out += hex;
            }
        }
        return out;
    };
    // One byte less than the zeroed buffer is offered, so a cut host name still ends in a NUL.
    char host[256] = {};
    gethostname(host, sizeof(host) - 1);
    DragPlan plan;
    plan.types = {"text/uri-list", "UTF8_STRING"};
    plan.data = encode(first) + "\r\nhttp://example.invalid/x\r\n" + "file://" + std::string(host) +
                encode(second).substr(7) + "\r\nfile://elsewhere/etc/passwd\r\n";

    RecordingApp app;
    ASSERT_TRUE(app.InitWithSize(200, 100, GameApplication::kAcceptDrops, "drop"));
    DropResult result;
    std::vector<std::vector<std::string>> drops;
    std::vector<bool> opened;
    app.RunScript([&] {
        result = Drag(app.GetWindowId(), plan);
        app.Sync();
        drops = app.TakeDrops();
    });
    EXPECT_TRUE(result.statusAccepted);
    EXPECT_TRUE(result.finishedAccepted);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], (std::vector<std::string>{first, second}));
    for (const std::string& p : drops[0])
        EXPECT_EQ(access(p.c_str(), R_OK), 0) << p;
    // The files go first because rmdir removes only an empty directory.
    for (const std::string& p : {first, second})
        unlink(p.c_str());
    rmdir(dir.c_str());
}

TEST_F(X11DropTest, DragsWithoutAUsableTypeOrAfterLeaveAreRefused) {
    struct Case {
        const char* name;
        DragPlan plan;
        bool accepted;
    };
    // The accepted column is about the final XdndFinished answer and the delivery of one drop, not
    // about the status sent while the pointer moves.
    const std::vector<Case> cases = {
        {"plain text only", {{"text/plain"}, "file:///tmp/x\r\n", false}, false},
        {"left before the drop", {{"text/uri-list"}, "file:///tmp/x\r\n", true}, false},
        {"many types in the list property",
         {{"text/plain", "text/html", "STRING", "text/uri-list"}, "file:///tmp/listed\r\n", false},
         true},
        {"UTF8_STRING only", {{"UTF8_STRING"}, "file:///tmp/utf8\r\n", false}, true},
        {"no local files", {{"text/uri-list"}, "http://example.invalid/\r\n", false}, false},
    };
    RecordingApp app;
    ASSERT_TRUE(app.InitWithSize(200, 100, GameApplication::kAcceptDrops, "refuse"));
    std::vector<DropResult> results;
    std::vector<size_t> dropCounts;
    app.RunScript([&] {
        // All drags go to one window in turn, so state left over from a refused or abandoned one
        // would show in the next. Taking the drops after each drag keeps the counts apart.
        for (const Case& c : cases) {
            results.push_back(Drag(app.GetWindowId(), c.plan));
            app.Sync();
            dropCounts.push_back(app.TakeDrops().size());
        }
    });
    ASSERT_EQ(results.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(results[i].finishedSeen) << cases[i].name;
        EXPECT_EQ(results[i].finishedAccepted, cases[i].accepted) << cases[i].name;
        EXPECT_EQ(dropCounts[i], cases[i].accepted ? 1u : 0u) << cases[i].name;
    }
    // The indexes follow the table's order: 0 offers plain text only, 2 lists its usable type
    // fourth, where it can be found only through the property.
    EXPECT_FALSE(results[0].statusAccepted) << "the status refuses a drag without a usable type";
    EXPECT_TRUE(results[2].statusAccepted);
}

}  // namespace
