#!/usr/bin/env python3
"""End-to-end tests of the editor program under a virtual X server.

    editor_e2e.py <Tessaro program> <work folder> <XdndDrop program> [--incr-owner=<IncrOwner program>] [case ...]
    editor_e2e.py ... --check-coverage case ...   (fails unless the cases named are all of them)

Run through tests/with-display.sh. Each case starts the real program in a folder of its
own and drives it with xdotool and xclip, reading messages from its log file. Documents
are checked with the independent reader of tests/Tessaro/reference. Prints
'N passed, N failed' and exits non-zero on a failure."""

import importlib.util
import os
import random
import resource
import shutil
import signal
import string
import subprocess
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from editor_driver import Editor, cell, run  # noqa: E402
import recovery_e2e  # noqa: E402

spec = importlib.util.spec_from_file_location(
    "document_reference", os.path.join(HERE, "..", "reference", "document_reference.py"))
reference = importlib.util.module_from_spec(spec)
sys.modules["document_reference"] = reference  # its worker processes import it by name
spec.loader.exec_module(reference)

PROGRAM = None
WORK = None
DROP = None
INCR_OWNER = None
SHUTDOWN_LINES = ["shutting down Image", "shutting down Audio", "shutting down Geom", "shutting down Core"]


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def folder(name):
    path = os.path.join(WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    # And the recovery copies an earlier run of the case left beside it.
    shutil.rmtree(path + ".state", ignore_errors=True)
    os.makedirs(path)
    return path


def temporaries(path):
    return [n for n in os.listdir(path) if "_#temp_" in n]


def decrypt(path, password):
    with open(path, "rb") as f:
        return reference.read(password.encode(), f.read())


def check_exit(editor, status=0):
    got = editor.wait_exit()
    check(got == status, "exit status %r, expected %r" % (got, status))
    lines = editor.log_lines()
    positions = [lines.index(s) if s in lines else -1 for s in SHUTDOWN_LINES]
    check(all(p >= 0 for p in positions) and positions == sorted(positions),
          "shut-down lines missing or out of order: %r" % positions)


def save_new(editor, name):
    before = editor.count("Saved ")
    editor.key("ctrl+s")
    editor.file_dialog_name(name)
    check(editor.wait_log("Saved ", before + 1), "no save of " + name)


def open_file(editor, name):
    editor.key("ctrl+o")
    editor.file_dialog_name(name)


# ---------------------------------------------------------------------------------------

def case_startup_and_configuration():
    # (configuration file, window size, tab size, theme)
    table = [
        (None, (800, 600), 4, "Dark"),
        ("width = 640\nheight = -5\n", (800, 600), 4, "Dark"),
        ("width = 801\nheight = 601\n", (801, 601), 4, "Dark"),
        ("tabs = 6\ntheme = 5\n", (800, 600), 4, "Light"),
        ("tabs = 8\n", (800, 600), 8, "Dark"),
        ("tabs = 9\n", (800, 600), 4, "Dark"),
    ]
    for i, (config, size, tabs, theme) in enumerate(table):
        e = Editor(PROGRAM, folder("startup%d" % i), config=config)
        try:
            check(e.name() == "Tessaro v1.8", "title %r" % e.name())
            check(e.geometry() == size, "%r: size %r" % (config, e.geometry()))
            check("Password status: --" in e.log(), "status is not --")
            check("Tab size: %d" % tabs in e.log(), "%r: tab size" % config)
            check("Theme: " + theme in e.log(), "%r: theme" % config)
            if i == 0:
                e.screenshot(os.path.join(WORK, "main-dark.png"))
                # No core file can hold the text or the password.
                with open("/proc/%d/limits" % e.proc.pid) as f:
                    core = [l for l in f if l.startswith("Max core file size")]
                check(core and core[0].split()[4:6] == ["0", "0"], "core limit %r" % core)
            if theme == "Light":
                e.screenshot(os.path.join(WORK, "main-light.png"))
            e.key("alt+F4")
            check_exit(e)
        finally:
            e.kill()


def case_commands_need_a_password():
    e = Editor(PROGRAM, folder("nopassword"))
    try:
        for n, action in enumerate([lambda: e.key("ctrl+o"), lambda: e.key("ctrl+s"),
                                    lambda: e.button("Open"), lambda: e.button("Save")]):
            action()
            check(e.wait_log("Error: Password not set", n + 1, timeout=5), "no 'Password not set' %d" % n)
            if n == 0:
                e.screenshot(os.path.join(WORK, "error-box.png"))
            e.dismiss()
        e.key("alt+F4")
        check_exit(e)
    finally:
        e.kill()


def case_save_exit_and_reopen():
    work = folder("save")
    marker = "MARKER-7f3a"
    text = "First line with %s inside" % marker
    e = Editor(PROGRAM, work)
    try:
        e.button("Password")
        e.type("secret1")
        e.screenshot(os.path.join(WORK, "password-dialog.png"))
        e.key("Return")
        e.type("secret1")
        e.key("Return")
        check(e.wait_log("Password status: pwd"), "password not set")
        e.type(text)
        e.key("ctrl+s")
        e.screenshot(os.path.join(WORK, "file-dialog.png"))
        e.file_dialog_name("doc")
        check(e.wait_log("Saved "), "not saved")
        path = os.path.join(work, "doc.tess")
        check(os.path.exists(path), "no doc.tess: %r" % os.listdir(work))
        data = open(path, "rb").read()
        check(data[:4] == b"tess" and data[4] == 3, "header %r" % data[:5])
        check(len(data) >= 85 + 16 and (len(data) - 85) % 16 == 0, "size %d" % len(data))
        check(marker.encode() not in data, "the marker is in the file")
        check(not temporaries(work), "temporary left: %r" % temporaries(work))
        check(decrypt(path, "secret1") == text.encode(), "the reference reader disagrees")

        # Held Ctrl+S saves once: not on the release, not on auto-repeat.
        saves = e.count("Saved ")
        subprocess.run(["xdotool", "keydown", "ctrl+s"])
        e.settle(1.5)
        subprocess.run(["xdotool", "keyup", "s", "ctrl"])
        e.settle(0.5)
        check(e.count("Saved ") == saves + 1, "one Ctrl+S saved %d times" % (e.count("Saved ") - saves))
        e.click(766, 14)  # Exit
        check_exit(e)
    finally:
        e.kill()

    e = Editor(PROGRAM, work)
    try:
        e.set_password("secret1")
        open_file(e, "doc")
        check(e.document_text() == text, "reopened text %r" % e.document_text())
        e.key("alt+F4")
        check_exit(e)
    finally:
        e.kill()


def case_open_failures_keep_text_and_path():
    work = folder("openfail")
    e = Editor(PROGRAM, work)
    try:
        e.set_password("secret1")
        e.type("keep me")
        save_new(e, "good")
        good = open(os.path.join(work, "good.tess"), "rb").read()
        variants = {
            "truncated": good[:-16],
            "flipped": good[:100] + bytes([good[100] ^ 1]) + good[101:],
            "version4": good[:4] + bytes([4]) + good[5:],
            "version80": good[:4] + bytes([0x80]) + good[5:],
        }
        for name, data in variants.items():
            with open(os.path.join(work, name + ".tess"), "wb") as f:
                f.write(data)
        with open(os.path.join(work, "other.tess"), "wb") as f:
            f.write(reference.write(b"another password", b"not yours", 3))
        # A gigabyte of line ends in a file of a megabyte: within the text cap, but many
        # times its size in lines; refused as soon as its lines are counted.
        with open(os.path.join(work, "lineends.tess"), "wb") as f:
            f.write(reference.write(b"secret1", b"\n" * (1 << 30), 0))
        names = list(variants) + ["other", "lineends"]
        for n, name in enumerate(names):
            open_file(e, name)
            check(e.wait_log("Error: Failed to open file", n + 1, timeout=10), name + " opened")
            e.dismiss()
        check(e.document_text() == "keep me", "text changed")
        # The path is still the document's: Ctrl+S writes good.tess again.
        e.key("ctrl+End")
        e.type(" again")
        e.key("ctrl+s")
        check(e.wait_log("Saved " + os.path.join(work, "good.tess"), 2), "path changed")
        check(decrypt(os.path.join(work, "good.tess"), "secret1") == b"keep me again", "good.tess")
        e.key("alt+F4")
        check_exit(e)
    finally:
        e.kill()


def case_failed_save_keeps_previous_document():
    work = folder("savefail")
    # Files over 32 KiB cannot be written; the size signal is ignored, so writes fail.
    e = Editor(PROGRAM, work, limits={resource.RLIMIT_FSIZE: 32768})
    try:
        e.set_password("secret1")
        e.type("small")
        save_new(e, "doc")
        rng = random.Random(5)
        noise = "".join(rng.choice(string.ascii_letters + string.digits) for _ in range(60000))
        e.document_text()  # the editor owns the clipboard, so it hears of the next owner
        e.set_clipboard(noise)
        e.settle(0.5)
        e.key("ctrl+v")
        e.key("ctrl+s")
        check(e.wait_log("Error: Failed to save file", timeout=30), "no 'Failed to save file'")
        check(not temporaries(work), "temporary left: %r" % temporaries(work))
        check(decrypt(os.path.join(work, "doc.tess"), "secret1") == b"small", "previous document lost")
        e.dismiss()
        # A Save as that fails keeps the document's name: the next Ctrl+S writes doc.tess.
        e.key("ctrl+z")
        e.type(" again")
        e.button("Save as")
        e.file_dialog_name("no_such_dir/zz")
        check(e.wait_log("Error: Failed to save file", 2, timeout=30), "the save into no_such_dir did not fail")
        e.dismiss()
        e.key("ctrl+s")
        check(e.wait_log("Saved " + os.path.join(work, "doc.tess"), 2, timeout=30), "the name changed")
        check(decrypt(os.path.join(work, "doc.tess"), "secret1") == b"small again", "doc.tess")
        check(sorted(os.listdir(work)) == ["doc.tess", "editor.log"], "files: %r" % os.listdir(work))
        e.kill()
    finally:
        e.kill()


def open_and_prepend(editor, letter):
    """Opens the large doc.tess of case_killed_save_leaves_no_temporary and types a letter
    in front of its text."""
    editor.set_password("secret1")
    open_file(editor, "doc")
    check(editor.wait_log("Opened ", timeout=60), "the large document did not open")
    editor.key("Home")
    editor.type(letter)


def case_killed_save_leaves_no_temporary():
    # A save killed while its temporary exists leaves the temporary and the old document
    # whole; the next save of that document, in a new process, leaves no temporary.
    work = folder("killedsave")
    path = os.path.join(work, "doc.tess")
    # Random letters, which hardly compress: writing and syncing the temporary of some
    # 12 MB takes long enough to be caught.
    letters = (string.ascii_letters * 5)[:256].encode()
    noise = os.urandom(16 << 20).translate(bytes.maketrans(bytes(range(256)), letters)).decode()
    text = "\n".join(noise[i:i + 100] for i in range(0, len(noise), 100))
    with open(path, "wb") as f:
        f.write(reference.write(b"secret1", text.encode(), 0))
    killed = False
    for attempt in range(6):
        e = Editor(PROGRAM, work)
        try:
            open_and_prepend(e, "k")
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+s"])
            deadline = time.time() + 60
            while time.time() < deadline and not temporaries(work) and not e.count("Saved "):
                time.sleep(0.001)
            if temporaries(work):
                os.kill(e.proc.pid, signal.SIGKILL)
                e.proc.wait()
                killed = bool(temporaries(work))
        finally:
            e.kill()
        if killed:
            break
        text = "k" + text  # the save finished before the kill: the document holds the change
    check(killed, "no save was killed while its temporary existed")
    left = temporaries(work)
    check(reference.read(b"secret1", open(path, "rb").read()) == text.encode(), "the old document was not whole")

    e = Editor(PROGRAM, work)
    try:
        open_and_prepend(e, "n")
        saves = e.count("Saved ")
        e.key("ctrl+s")
        check(e.wait_log("Saved ", saves + 1, timeout=60), "not saved")
        check(not temporaries(work), "temporaries left: %r (after the kill: %r)" % (temporaries(work), left))
        e.key("alt+F4")
        check_exit(e)
    finally:
        e.kill()
    check(reference.read(b"secret1", open(path, "rb").read()) == ("n" + text).encode(), "the saved document")


def case_save_changes_question():
    work = folder("question")
    e = Editor(PROGRAM, work)
    try:
        e.set_password("secret1")
        e.type("draft")
        e.button("New")
        check(e.wait_log("Question: Save changes?", 1), "New did not ask")
        e.message_button("Cancel")
        text = e.document_text()
        check(text == "draft", "Cancel lost the text: %r" % text)
        e.button("New")
        check(e.wait_log("Question: Save changes?", 2), "New did not ask again")
        e.message_button("No")
        e.type("z")
        check(e.document_text() == "z", "No kept the text")
        e.type("second")
        for n, action in enumerate([lambda: e.button("Open"), lambda: e.key("ctrl+o")]):
            action()
            check(e.wait_log("Question: Save changes?", 3 + n), "Open %d did not ask" % n)
            e.message_button("Cancel")
        e.key("alt+F4")
        check(e.wait_log("Question: Save changes?", 5), "Alt+F4 did not ask")
        e.message_button("Cancel")
        check(e.proc.poll() is None, "Cancel closed the editor")
        e.click(766, 14)  # Exit
        check(e.wait_log("Question: Save changes?", 6), "Exit did not ask")
        e.message_button("Yes")
        e.file_dialog_name("kept")
        check_exit(e)
        check(decrypt(os.path.join(work, "kept.tess"), "secret1") == b"second", "Yes did not save")
    finally:
        e.kill()


def cover(x, y, width, height, seconds):
    """Maps a plain window of another client over the screen area for a while, then
    destroys it; no window manager repaints what it covered."""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x11.XWhitePixel.restype = ctypes.c_ulong
    x11.XWhitePixel.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    for name in ("XMapRaised", "XDestroyWindow"):
        getattr(x11, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x11.XOpenDisplay(None)
    check(d, "no display for the covering window")
    white = x11.XWhitePixel(d, x11.XDefaultScreen(d))
    w = x11.XCreateSimpleWindow(d, x11.XDefaultRootWindow(d), x, y, width, height, 0, 0, white)
    x11.XMapRaised(d, w)
    x11.XSync(d, 0)
    time.sleep(seconds)
    x11.XDestroyWindow(d, w)
    x11.XSync(d, 0)
    x11.XCloseDisplay(d)


def pixels_differing(first, second):
    r = run("compare", "-metric", "AE", first, second, "null:")
    try:
        return int(float(r.stderr.split()[0]))
    except (ValueError, IndexError):
        raise AssertionError("compare failed: %r" % r.stderr)


def case_uncovered_question_is_drawn_again():
    # While "Save changes?" is up nothing blinks, so nothing but the server's exposure asks
    # for a frame: parts of the window uncovered by another window, or shown again when the
    # window is mapped again, are drawn at once, with the pointer still.
    work = folder("uncovered")
    e = Editor(PROGRAM, work)
    try:
        e.set_password("secret1")
        e.type("draft")
        e.button("New")
        check(e.wait_log("Question: Save changes?"), "New did not ask")
        w, h = e.geometry()
        out = run("xdotool", "getwindowgeometry", e.window).stdout
        left, top = (int(v) for v in out.split("Position:")[1].split()[0].split(","))
        before = os.path.join(work, "before.png")
        e.screenshot(before)
        for what in ("covered", "remapped"):
            if what == "covered":
                cover(left + w // 4, top + h // 3 + 10, 300, 200, 0.3)
            else:
                run("xdotool", "windowunmap", "--sync", e.window)
                time.sleep(0.3)
                run("xdotool", "windowmap", "--sync", e.window)
            time.sleep(0.3)
            after = os.path.join(work, what + ".png")
            run("import", "-window", e.window, after)
            differing = pixels_differing(before, after)
            check(differing == 0, "%s: %d pixels not drawn again" % (what, differing))
        e.message_button("Cancel")
        check(e.document_text() == "draft", "the question lost the text")
    finally:
        e.kill()


def shows_its_whole_drawing(e, work, name):
    """What the window shows equals its whole drawing, which uncovering the whole window
    asks for (the focus stays). The caret's blink or a tooltip may change the picture
    between the two looks (the caret toggles every 0.75 s): a difference counts when it
    holds on ten tries."""
    differing = 0
    w, h = e.geometry()
    out = run("xdotool", "getwindowgeometry", e.window).stdout
    left, top = (int(v) for v in out.split("Position:")[1].split()[0].split(","))
    for pause in (0.13, 0.41, 0.27, 0.07, 0.33, 0.19, 0.5, 0.11, 0.23, 0.0):
        shown = os.path.join(work, "%s-shown.png" % name.replace(" ", "-"))
        whole = os.path.join(work, "%s-whole.png" % name.replace(" ", "-"))
        run("import", "-window", e.window, shown)
        cover(left, top, w, h, 0.0)
        time.sleep(0.1)
        run("import", "-window", e.window, whole)
        differing = pixels_differing(shown, whole)
        if differing == 0:
            return
        # Uneven pauses, so that the tries do not keep step with the blink.
        time.sleep(pause)
    raise AssertionError("%s: %d pixels shown differ from the whole drawing" % (name, differing))


def pixel_at(path, x, y):
    """The pixel's colour as #RRGGBB (the last field of the enumeration's one pixel line)."""
    out = run("convert", path, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "-type", "TrueColor", "txt:-").stdout
    line = out.strip().splitlines()[-1] if out.strip() else ""
    return line.rsplit("#", 1)[1].split()[0] if "#" in line else line


def case_frames_drawn_in_part_show_the_whole_picture():
    # A frame draws and shows only the part of the window that changed: after every kind of
    # change the window shows what a whole frame draws.
    work = folder("parts")
    e = Editor(PROGRAM, work)

    def away():
        run("xdotool", "mousemove", "--window", e.window, "400", "500")

    def many_lines():
        # More than a page, short enough for a slow build to keep up with.
        for i in range(40):
            run("xdotool", "type", "--delay", "1", "(%d)" % i)
            run("xdotool", "key", "Return")
        e.settle(1.0)

    steps = [
        ("typing", lambda: e.type("hello world")),
        ("a new line", lambda: e.key("Return")),
        ("many lines", many_lines),
        ("a page up", lambda: e.key("Prior")),
        ("a selection", lambda: e.key("shift+Down", "shift+Down", "shift+End")),
        ("the selection deleted", lambda: e.key("BackSpace")),
        ("a click", lambda: (e.click(*cell(3, 4)), away())),
        ("the end", lambda: e.key("ctrl+End")),
        ("an undo", lambda: e.key("ctrl+z")),
        ("the find panel", lambda: (e.key("ctrl+f"), e.type("four"))),
        ("the find panel closed", lambda: e.key("Escape")),
        ("the help", lambda: (e.button("Help"), away())),
        ("the help closed", lambda: (e.button("Help"), away())),
        ("the theme list", lambda: e.click(120, 14)),
        ("the light theme", lambda: (e.click(118, 50), away())),
        ("a larger window", lambda: run("xdotool", "windowsize", "--sync", e.window, "900", "700")),
        ("typing in it", lambda: e.type("wide")),
        ("a smaller window", lambda: run("xdotool", "windowsize", "--sync", e.window, "700", "500")),
        ("typing in that", lambda: e.type("narrow")),
    ]
    try:
        away()
        corner = None
        for name, step in steps:
            step()
            e.settle()
            shows_its_whole_drawing(e, work, name)
            # The window's far corner keeps its colour whatever the size: a resized window
            # is drawn in its new size.
            shot = os.path.join(work, "%s-whole.png" % name.replace(" ", "-"))
            w, h = e.geometry()
            here = pixel_at(shot, w - 2, h - 2)
            corner = corner or here
            check(here == corner, "%s: the far corner shows %s, not %s" % (name, here, corner))
    finally:
        e.kill()


def case_password_dialog():
    work = folder("password")
    e = Editor(PROGRAM, work)
    try:
        e.set_password("first")
        # Two different entries keep the old password.
        e.set_password("second", repeat="sekond")
        check(e.wait_log("Error: Passwords do not match"), "mismatch not reported")
        e.dismiss()
        # A half-typed password is not taken by clicks inside the dialog, and Escape
        # cancels wherever the click left the focus.
        e.button("Password")
        e.type("half")
        e.click(400, 140)  # its title bar
        e.click(400, 220)  # its body
        e.key("Escape")
        e.type("text")
        save_new(e, "doc")
        check(decrypt(os.path.join(work, "doc.tess"), "first") == b"text", "the password changed")
        # Typing and Enter go on reaching the field after such clicks.
        stores = e.count("Password status: pwd")
        e.button("Password")
        e.type("sec")
        e.click(400, 140)
        e.type("ond")
        e.key("Return")
        e.click(400, 220)
        e.type("second")
        e.key("Return")
        check(e.wait_log("Password status: pwd", stores + 1), "the entry typed around clicks was not taken")
        e.key("ctrl+End")
        e.type("!")
        saves = e.count("Saved ")
        e.key("ctrl+s")
        check(e.wait_log("Saved ", saves + 1), "not saved under the new password")
        check(decrypt(os.path.join(work, "doc.tess"), "second") == b"text!", "the password is not 'second'")
        # Clicking the status forgets the password.
        e.button("Status")
        check(e.wait_log("Password status: --", 2), "status click kept the password")
        e.key("ctrl+s")
        check(e.wait_log("Error: Password not set"), "save without password")
        e.dismiss()
        e.kill()
    finally:
        e.kill()


def drop(editor, *paths):
    r = subprocess.run([DROP, editor.window] + list(paths), capture_output=True, timeout=30)
    check(r.returncode == 0, "the drop did not finish")
    editor.settle(0.3)


def case_dropped_files():
    work = folder("drop")
    for name, text in (("a", "alpha"), ("b", "beta")):
        with open(os.path.join(work, name + ".tess"), "wb") as f:
            f.write(reference.write(b"secret1", text.encode(), 3))
    a, b = os.path.join(work, "a.tess"), os.path.join(work, "b.tess")
    e = Editor(PROGRAM, work)
    try:
        drop(e, a)
        check(e.wait_log("Error: Password not set", timeout=5), "a drop without a password")
        e.dismiss()
        e.set_password("secret1")
        drop(e, b, a, os.path.join(work, "missing.tess"))
        check(e.document_text() == "beta", "three files: the first is not open")
        # A drop during a modal dialog is refused: the file is not opened, then or once the
        # dialog has closed (Escape closes it wherever the focus is).
        e.button("Password")
        drop(e, a)
        check(e.wait_log("Error: Cannot drop files now", timeout=5), "a drop during a modal dialog")
        e.dismiss()
        e.key("Escape")
        e.settle(0.5)
        check(e.count("Opened " + a) == 0, "the file dropped during a modal dialog was opened")
        check(e.document_text() == "beta", "the text changed under the modal dialog")
        e.key("ctrl+End")
        e.type(" changed")
        drop(e, a)
        check(e.wait_log("Question: Save changes?", timeout=5), "a drop over modified text did not ask")
        e.message_button("No")
        check(e.document_text() == "alpha", "No did not open the dropped file")
        check(e.count("Opened " + a) == 1, "an opened drop is logged as 'Opened <path>'")
        e.key("alt+F4")
        check_exit(e)
    finally:
        e.kill()


def copy_selection(e, expected):
    """Ctrl+C, then the clipboard once it holds the expected text (another program, as wine's
    clipboard bridge, may take a moment to serve it), or after a few seconds what it holds."""
    e.key("ctrl+c")
    got = None
    deadline = time.time() + 5
    while time.time() < deadline and got != expected:
        got = e.clipboard()
        if got != expected:
            time.sleep(0.1)
    return got


def check_mouse_selection(e):
    """Three typed lines; a drag with the real pointer from the start of the first to the
    third, Ctrl+C; the pointer goes where it is moved and stays where the button is
    released. Then Shift+click extends the selection from its far end. Each selection
    differs from the one before, so a stale clipboard cannot pass for it."""
    for i, line in enumerate(["alpha one", "bravo two", "charlie three"]):
        if i:
            e.key("Return")
        e.type(line)
    end = cell(2, 4)
    seen = e.drag(cell(0, 0), end)
    check(seen[-1] == end, "the pointer did not follow the drag: %r" % seen)
    e.settle(0.3)
    check(e.pointer() == end, "the pointer moved to %r after the release at %r" % (e.pointer(), end))
    got = copy_selection(e, "alpha one\nbravo two\nchar")
    check(got == "alpha one\nbravo two\nchar", "dragged selection %r" % got)
    e.shift_click(*cell(1, 5))
    got = copy_selection(e, "alpha one\nbravo")
    check(got == "alpha one\nbravo", "shift+click selection %r" % got)
    # A plain click ends the selection; dragging upwards selects from the pointer to the anchor.
    e.drag(cell(2, 7), cell(1, 2))
    got = copy_selection(e, "avo two\ncharlie")
    check(got == "avo two\ncharlie", "upward drag selection %r" % got)
    # A double click after the editor has slept a while selects the word: the time slept
    # does not count against it. (A click on the "Tab:" label takes the focus, and with it
    # the blinking caret, away: nothing wakes the editor then.)
    e.click(16, 14)
    x, y = cell(2, 2)
    run("xdotool", "mousemove", "--window", e.window, str(x + 2), str(y))
    e.settle(1.5)
    run("xdotool", "click", "--repeat", "2", "--delay", "80", "1")
    e.settle()
    got = copy_selection(e, "charlie")
    check(got == "charlie", "double click selection %r" % got)
    # The first click after the drags reaches its target: Exit asks about the typed text.
    e.click(766, 14)
    check(e.wait_log("Question: Save changes?", timeout=10), "the click on Exit after a drag was lost")
    e.message_button("No")


def case_mouse_selection():
    e = Editor(PROGRAM, folder("mouse"))
    try:
        check_mouse_selection(e)
        check_exit(e)
    finally:
        e.kill()


def check_control_backspace(e):
    """The text replaced by typed words; Ctrl+BackSpace at its end deletes the last word,
    once, as one undo step."""
    e.key("ctrl+a")
    e.type("abc def ghi")
    e.key("ctrl+BackSpace")
    got = e.document_text()
    check(got == "abc def ", "after Ctrl+BackSpace the text is %r" % got)
    e.key("ctrl+z")
    got = e.document_text()
    check(got == "abc def ghi", "after Ctrl+Z the text is %r" % got)


def case_control_backspace_deletes_a_word():
    e = Editor(PROGRAM, folder("ctrlbackspace"))
    try:
        check_control_backspace(e)
    finally:
        e.kill()


def check_shift_tab(e):
    """Shift+Tab on a selected block takes one leading blank from each line that has one and
    adds none; Tab on the block indents every line."""
    e.type("x")
    e.document_text()  # the editor owns the clipboard, so it hears of the next owner
    e.set_clipboard("\tone\ntwo\n\t\tthree")
    e.settle(0.5)
    e.key("ctrl+a", "ctrl+v")
    steps = [("shift+Tab", "one\ntwo\n\tthree"), ("shift+Tab", "one\ntwo\nthree"),
             ("Tab", "\tone\n\ttwo\n\tthree")]
    for key, expected in steps:
        e.key("ctrl+a", key)
        got = e.document_text()
        check(got == expected, "after %s the text is %r, expected %r" % (key, got, expected))


def check_shift_tab_takes_one_level(e):
    """Shift+Tab with the caret at a line's start or end, a selection within a line or a
    caret over two lines takes one level of indentation (a tab, up to four blanks, or the
    blanks before a tab) off each of those lines, types nothing, keeps the selection on its
    characters, and is one undo step."""
    e.document_text()
    e.set_clipboard("\tone\n    two\n      three\n \tfour\nfive")
    e.settle(0.5)
    e.key("ctrl+a", "ctrl+v")
    steps = [(("ctrl+Home", "shift+Tab"), "one\n    two\n      three\n \tfour\nfive", None),
             (("ctrl+Home", "Down", "End", "shift+Tab"), "one\ntwo\n      three\n \tfour\nfive", None),
             (("ctrl+Home", "Down", "Down", "End", "shift+Left", "shift+Tab"),
              "one\ntwo\n  three\n \tfour\nfive", "e"),
             (("ctrl+Home", "Down", "Down", "Down", "alt+shift+Down", "shift+Tab"),
              "one\ntwo\n  three\nfour\nfive", None),
             (("ctrl+z",), "one\ntwo\n  three\n \tfour\nfive", None)]
    for keys, expected, selected in steps:
        e.key(*keys)
        if selected is not None:
            e.set_clipboard("<empty>")
            e.key("ctrl+c")
            got = e.clipboard()
            check(got == selected, "after %s the selection is %r, expected %r" % (keys, got, selected))
        got = e.document_text()
        check(got == expected, "after %s the text is %r, expected %r" % (keys, got, expected))


def case_shift_tab_outdents_a_block():
    e = Editor(PROGRAM, folder("shifttab"))
    try:
        check_shift_tab(e)
        check_shift_tab_takes_one_level(e)
    finally:
        e.kill()


# Key centres of the on-screen keyboard in an 800x600 window.
KEYS = {"a": (87, 466), "b": (364, 488), "c": (232, 488), "Enter": (186, 378)}


def case_onscreen_keyboard_types_into_the_password_dialog():
    work = folder("keyboard")
    e = Editor(PROGRAM, work)
    try:
        e.button("Keyb")
        e.button("Password")
        for k in ["a", "b", "c", "Enter", "a", "b", "c", "Enter"]:
            e.click(*KEYS[k])
        check(e.wait_log("Password status: pwd"), "the keyboard did not set the password")
        e.type("typed")
        save_new(e, "doc")
        check(decrypt(os.path.join(work, "doc.tess"), "abc") == b"typed", "password is not abc")
        e.key("alt+F4")
        check_exit(e)
    finally:
        e.kill()


def case_window_destroyed_from_outside():
    # Another client destroys the window (xdotool windowclose is XDestroyWindow): the editor
    # cannot ask about the unsaved text any more; it keeps it in a recovery copy and shuts
    # down as at exit, with status 1, promptly and without a flood of errors.
    e = Editor(PROGRAM, folder("destroyed"))
    try:
        e.set_password("pw")
        e.type("unsaved text")
        start = time.time()
        subprocess.run(["xdotool", "windowclose", e.window], check=True)
        check_exit(e, 1)
        check(time.time() - start < 5, "took %.1f s to end" % (time.time() - start))
        log = e.log()
        check("the window was destroyed by another client" in log, "destruction not logged")
        check("Question: Save changes?" not in log, "asked about the text without a window")
        errors = [l for l in e.log_lines() if l.startswith("X error:")]
        check(len(errors) <= 4, "error lines: %r" % errors)
        # The text is kept in a recovery copy, since nothing could be asked.
        [copy] = recovery_e2e.copies(e.state_home)
        held = recovery_e2e.copy_text(copy, "pw")
        check(held == "unsaved text", "the copy holds %r" % held)
    finally:
        e.kill()


class IncrOwner:
    """The tests' clipboard owner in the background; it owns the clipboard once started."""

    def __init__(self, *arguments):
        self.proc = subprocess.Popen([INCR_OWNER] + list(arguments), stdout=subprocess.PIPE, text=True)
        check(self.proc.stdout.readline() == "ready\n", "the owner did not take the clipboard")

    def finish(self):
        """Bytes it sent, once another owner took the clipboard."""
        try:
            out, _ = self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise AssertionError("the owner kept the clipboard")
        return int(out.split()[1])

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def paste_gives_nothing(e, text):
    # The clipboard was dropped as too large: the paste says so and changes nothing.
    refused = "Error: Text too large to paste: a document holds at most "
    before = e.count(refused)
    e.key("ctrl+End", "ctrl+v")
    check(e.wait_log(refused, before + 1, timeout=10), "the paste did not say the clipboard is too large")
    check(e.proc.poll() is None, "the editor ended")
    e.dismiss()
    got = e.document_text()
    check(got == text, "the paste changed the text: %d bytes" % len(got))


def case_hostile_clipboard_owner():
    chunk = 256 << 10
    dropped = "Clipboard text of another program dropped: longer than %d bytes"
    # At the document's own cap: an owner that announces 3 GiB is refused at once.
    owners = []
    e = Editor(PROGRAM, folder("clipboard-huge"))
    try:
        e.type("keep")
        check(e.document_text() == "keep", "text")  # the editor owns the clipboard now
        owner = IncrOwner("--total", str(3 << 30), "--chunk", str(chunk))
        owners.append(owner)
        check(e.wait_log(dropped % (1 << 30), timeout=10), "an announced 3 GiB was not refused")
        paste_gives_nothing(e, "keep")  # which also takes the clipboard back
        check(owner.finish() <= chunk, "the owner was read on")
        check(e.count("dropped") == 1, "logged %d times" % e.count("dropped"))
    finally:
        e.kill()
        for o in owners:
            o.kill()
    # Under a lowered cap (1 MiB), one that announces 4 KiB and sends 3 GiB is read up to the
    # cap and no further; then two large pastes: the second would pass the cap.
    cap = 1 << 20
    e = Editor(PROGRAM, folder("clipboard-liar"), environment={"TESSARO_MAX_TEXT_BYTES": str(cap)})
    try:
        e.type("keep")
        check(e.document_text() == "keep", "text")
        owner = IncrOwner("--claim", "4096", "--total", str(3 << 30), "--chunk", str(chunk))
        owners.append(owner)
        check(e.wait_log(dropped % cap, timeout=20), "the transfer past the cap was not dropped")
        paste_gives_nothing(e, "keep")
        check(owner.finish() <= cap + 2 * chunk, "the owner was read on past the cap")
        check(e.count("dropped") == 1, "logged %d times" % e.count("dropped"))

        large = "".join("pasted line %06d\n" % i for i in range(600000 // 19))
        errors = e.count("Error: ")
        refused = "Error: Text too large to paste: a document holds at most 1 MiB"
        e.set_clipboard(large)
        e.key("ctrl+End", "ctrl+v")
        check(e.count("Error: ") == errors, "the first paste was refused")
        before = e.count(refused)
        e.key("ctrl+End", "ctrl+v")
        check(e.wait_log(refused, before + 1, timeout=10), "the second paste was not refused")
        e.dismiss()
        check(e.document_text() == "keep" + large, "the text after two pastes")
        e.kill()
    finally:
        e.kill()
        for o in owners:
            o.kill()


def case_clipboard_past_the_cap_is_refused_when_pasted():
    # Under a cap of 1 MiB another program's clipboard of 2 MiB, dropped as it arrives, is
    # refused when pasted with the message of a paste that would pass the cap: the document
    # as it was, the editor alive, and a paste of text that fits goes in again after it. The
    # message box is kept as a picture in the dark and the light theme.
    cap = 1 << 20
    large = "".join("a clipboard line %07d\n" % i for i in range((2 << 20) // 25))
    for theme in ("Dark", "Light"):
        e = Editor(PROGRAM, folder("paste-too-large-" + theme.lower()),
                   config="theme = %d\n" % (theme == "Light"), environment={"TESSARO_MAX_TEXT_BYTES": str(cap)})
        try:
            check("Theme: " + theme in e.log(), "theme")
            e.type("keep")
            check(e.document_text() == "keep", "text")  # the editor owns the clipboard now
            e.set_clipboard(large)
            check(e.wait_log("Clipboard text of another program dropped: longer than %d bytes" % cap, timeout=20),
                  "the clipboard past the cap was not dropped")
            e.key("ctrl+End", "ctrl+v")
            check(e.wait_log("Error: Text too large to paste: a document holds at most 1 MiB", timeout=10),
                  "the paste of a dropped clipboard was not refused")
            e.screenshot(os.path.join(WORK, "paste-too-large-%s.png" % theme.lower()))
            check(e.proc.poll() is None, "the editor ended")
            e.dismiss()
            check(e.document_text() == "keep", "the refused paste changed the text")
            e.key("ctrl+End", "ctrl+v")
            check(e.document_text() == "keepkeep", "a paste that fits after the refusal")
            check(e.count("Error: ") == 1, "logged %d errors" % e.count("Error: "))
        finally:
            e.kill()


def mapped_bytes(pid):
    """The address space a process has mapped (VmSize), in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmSize for %d" % pid)


def sanitized(program):
    # A sanitizer's allocator keeps freed memory mapped for a while: an address-space cap
    # then weighs what the program no longer holds.
    r = subprocess.run(["ldd", program], capture_output=True, text=True)
    return "libasan" in r.stdout or "libtsan" in r.stdout


def case_copy_without_memory_for_it_is_refused():
    # A large text open, the address space capped above what the editor maps then by room
    # for a save (its compression's buffers) but not for a copy of the text: Ctrl+A Ctrl+C
    # says so, and the editor lives on and saves the text whole.
    if sanitized(PROGRAM):
        print("copy without memory: not run on a sanitizer build")
        return
    work = folder("copymemory")
    line = "a line of a text of 105 MiB, too large to be copied once more under the cap. " * 2 + "\n"
    text = "".join("%07d " % i + line for i in range(700000))
    with open(os.path.join(work, "doc.tess"), "wb") as f:
        f.write(reference.write(b"secret1", text.encode(), 3))
    e = Editor(PROGRAM, work)
    try:
        e.set_password("secret1")
        open_file(e, "doc")
        check(e.wait_log("Opened ", timeout=60), "the large document did not open")
        e.settle(1.0)
        cap = mapped_bytes(e.proc.pid) + (80 << 20)
        resource.prlimit(e.proc.pid, resource.RLIMIT_AS, (cap, cap))
        e.set_clipboard("held before")
        e.key("ctrl+a", "ctrl+c")
        check(e.wait_log("Error: Not enough memory to copy", timeout=20), "the copy was not refused")
        e.screenshot(os.path.join(WORK, "copy-refused.png"))
        check(e.proc.poll() is None, "the editor ended")
        check(e.clipboard() == "held before", "the clipboard changed")
        e.dismiss()
        e.key("ctrl+s")
        check(e.wait_log("Saved " + os.path.join(work, "doc.tess"), timeout=60), "not saved")
        check(e.proc.poll() is None, "the editor ended")
        check(decrypt(os.path.join(work, "doc.tess"), "secret1") == text.encode(), "the saved text is not whole")
    finally:
        e.kill()


CASES = [
    case_startup_and_configuration,
    case_commands_need_a_password,
    case_save_exit_and_reopen,
    case_open_failures_keep_text_and_path,
    case_failed_save_keeps_previous_document,
    case_killed_save_leaves_no_temporary,
    case_save_changes_question,
    case_uncovered_question_is_drawn_again,
    case_frames_drawn_in_part_show_the_whole_picture,
    case_password_dialog,
    case_dropped_files,
    case_onscreen_keyboard_types_into_the_password_dialog,
    case_window_destroyed_from_outside,
    case_hostile_clipboard_owner,
    case_clipboard_past_the_cap_is_refused_when_pasted,
    case_mouse_selection,
    case_control_backspace_deletes_a_word,
    case_shift_tab_outdents_a_block,
    case_copy_without_memory_for_it_is_refused,
]
CASES += recovery_e2e.CASES
recovery_e2e.E = sys.modules[__name__]


def main():
    global PROGRAM, WORK, DROP, INCR_OWNER
    PROGRAM = os.path.abspath(sys.argv[1])
    WORK = os.path.abspath(sys.argv[2])
    DROP = os.path.abspath(sys.argv[3])
    os.makedirs(WORK, exist_ok=True)
    wanted = [a for a in sys.argv[4:] if not a.startswith("--")]
    for a in sys.argv[4:]:
        if a.startswith("--incr-owner="):
            INCR_OWNER = os.path.abspath(a.split("=", 1)[1])
    names = [case.__name__ for case in CASES]
    unknown = [w for w in wanted if w not in names]
    if unknown:
        print("no such case: %s" % ", ".join(unknown))
        return 1
    if "--check-coverage" in sys.argv[4:]:
        # The test list runs the cases in groups: every case must be in one of them.
        missing = [n for n in names if n not in wanted]
        print("cases in no group: %s" % ", ".join(missing) if missing else "every case is in a group")
        return 1 if missing else 0
    passed = failed = 0
    for case in CASES:
        if wanted and case.__name__ not in wanted:
            continue
        start = time.time()
        try:
            case()
            passed += 1
            print("PASS %s (%.1f s)" % (case.__name__, time.time() - start), flush=True)
        except Exception:
            failed += 1
            print("FAIL %s" % case.__name__, flush=True)
            traceback.print_exc()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
