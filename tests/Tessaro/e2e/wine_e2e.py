#!/usr/bin/env python3
"""End-to-end run of the Windows program (the x86-64 twin) under wine64 on a virtual X server.

    wine_e2e.py <Tessaro.exe> <Linux Tessaro program> <work folder> <WindowMessages.exe> [case ...]

Run through tests/with-display.sh. Reuses the Linux driver (xdotool, xclip, the log file):
the window with its GL context, the password, text with a character outside the Basic
Multilingual Plane (as WM_CHAR surrogate halves: wine types no character missing from the
keyboard map), Ctrl+S through the file dialog, reopening, the same document opened by the
Linux program, a paste through the clipboard, Ctrl+Backspace deleting one word (WM_KEYDOWN
and a WM_CHAR 127), Shift+Tab outdenting a selected block, a held Ctrl+S saving once, an
unterminated WM_COPYDATA, a dropped file (the tests' XDND source, which wine turns into
WM_DROPFILES), a log file named in letters outside the ANSI code page, Alt+F4, a
screenshot, selecting with mouse drags and Shift+click. Prints 'N passed, N failed' and
exits non-zero on a failure."""

import os
import shutil
import stat
import subprocess
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import editor_e2e  # noqa: E402
from editor_driver import LOG_VARIABLE, TITLE, Editor, run  # noqa: E402

check = editor_e2e.check
EXE = None
MESSAGES = None
LINUX = None
WORK = None
WRAPPER = None


def wine_wrapper(work):
    """A program that runs the Windows program under wine64 in the tests' prefix (the
    driver starts programs without arguments)."""
    path = os.path.join(work, "tessaro-wine.sh")
    script = ("#!/bin/sh\n"
              "prefix=\"${TESSARO_WINEPREFIX:-$HOME/.tessaro-wine64}\"\n"
              "%s \"$prefix\"\n"
              "wine=/usr/lib/wine/wine64\n[ -x \"$wine\" ] || wine=wine64\n"
              "WINEPREFIX=\"$prefix\" WINEDEBUG=-all WINEDLLOVERRIDES=\"mscoree,mshtml=\" exec \"$wine\" %s\n"
              % (os.path.join(HERE, "..", "..", "Windows", "wine-prefix.sh"), EXE))
    with open(path, "w") as f:
        f.write(script)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


class WineEditor(Editor):
    """The driver over the program under wine: the window is the top-level one with the
    title (wine gives its client window the process's id too)."""

    def __init__(self, program, workdir, log_name="editor.log"):
        self.workdir = workdir
        os.makedirs(workdir, exist_ok=True)
        self.log_path = os.path.join(workdir, log_name)
        if os.path.exists(self.log_path):
            os.remove(self.log_path)
        env = dict(os.environ)
        env[LOG_VARIABLE] = self.log_path
        self.proc = subprocess.Popen([program], cwd=workdir, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.window = None
        deadline = time.time() + 60
        while time.time() < deadline and self.window is None:
            ids = run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE).stdout.split()
            if ids:
                self.window = ids[0]
            else:
                time.sleep(0.2)
        if self.window is None:
            raise RuntimeError("the editor's window did not appear")
        self.wait_log("First frame drawn", timeout=60)
        run("xdotool", "windowfocus", self.window, timeout=10)
        time.sleep(0.5)


def wine_run(*args):
    prefix = os.environ.get("TESSARO_WINEPREFIX", os.path.expanduser("~/.tessaro-wine64"))
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    program = "/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else "wine64"
    return subprocess.run([program] + list(args), env=env, capture_output=True, text=True, timeout=60)


def wine(*args):
    return wine_run(*args).returncode


def wine_output(*args):
    return wine_run(*args).stdout


def recovery_folder(editor):
    """The editor's recovery folder in the prefix, from the Windows path its log names."""
    lines = [l for l in editor.log_lines() if l.startswith("Recovery copies in ")]
    check(lines, "no recovery folder")
    path = lines[0][len("Recovery copies in "):].strip()
    prefix = os.environ.get("TESSARO_WINEPREFIX", os.path.expanduser("~/.tessaro-wine64"))
    return os.path.join(prefix, "dosdevices", path[:2].lower()) + path[2:].replace("\\", "/")


def remove_copies(where):
    for name in os.listdir(where) if os.path.isdir(where) else []:
        if name.endswith(".tess") or name.endswith(".name"):
            os.remove(os.path.join(where, name))


def post_chars(editor, *units):
    check(wine(MESSAGES, "chars", *["%x" % u for u in units]) == 0, "WM_CHAR not posted")
    editor.settle(0.5)


def start(program, work):
    return WineEditor(program, work) if program == WRAPPER else Editor(program, work)


def folder(name):
    path = os.path.join(WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    # And the recovery copies an earlier run of the case left beside it.
    shutil.rmtree(path + ".state", ignore_errors=True)
    os.makedirs(path)
    return path


def case_window_text_save_reopen_and_linux():
    work = folder("wine-save")
    text = "Wine line \U0001F600\u00e9\u20acA end"
    e = start(WRAPPER, work)
    try:
        check(e.wait_log("First frame drawn"), "no frame drawn")
        check("OpenGL Init took" in e.log(), "no GL context")
        e.screenshot(os.path.join(WORK, "wine-main-dark.png"))
        e.set_password("secret1")
        check(e.wait_log("Password status: pwd"), "password not set")
        e.type("Wine line ")
        # A pair, two characters of the plane, a lone low half (dropped), a lone high half
        # followed by a character (the half dropped, the character kept).
        post_chars(e, 0xD83D, 0xDE00, 0xE9, 0x20AC, 0xDC00, 0xD83D, 0x41)
        e.type(" end")
        e.key("ctrl+s")
        e.file_dialog_name("doc")
        check(e.wait_log("Saved "), "not saved")
        path = os.path.join(work, "doc.tess")
        check(os.path.exists(path), "no doc.tess: %r" % os.listdir(work))
        got = editor_e2e.decrypt(path, "secret1")
        check(got == text.encode(), "the reference reader reads %r" % got)
        # Held Ctrl+S saves once: the key messages mark their repeats.
        saves = e.count("Saved ")
        subprocess.run(["xdotool", "keydown", "ctrl+s"])
        e.settle(1.5)
        subprocess.run(["xdotool", "keyup", "s", "ctrl"])
        e.settle(0.5)
        check(e.count("Saved ") == saves + 1, "one Ctrl+S saved %d times" % (e.count("Saved ") - saves))
        # Any process may send text: an unterminated record is read within its size.
        check(wine(MESSAGES, "copydata", "100") == 0, "WM_COPYDATA not answered")
        check(e.proc.poll() is None, "the editor ended")
        e.key("alt+F4")
        check(e.wait_exit() == 0, "exit status")
    finally:
        e.kill()

    e = start(WRAPPER, work)
    try:
        e.set_password("secret1")
        editor_e2e.open_file(e, "doc")
        check(e.document_text() == text, "reopened text %r" % e.document_text())
        e.key("alt+F4")
        check(e.wait_exit() == 0, "exit status")
    finally:
        e.kill()

    # Documents are byte-portable: the Linux program reads what the Windows one wrote.
    e = Editor(LINUX, work)
    try:
        e.set_password("secret1")
        editor_e2e.open_file(e, "doc")
        check(e.document_text() == text, "the Linux program reads %r" % e.document_text())
        e.key("alt+F4")
        check(e.wait_exit() == 0, "exit status")
    finally:
        e.kill()


def case_session_end_asks_and_keeps_the_text():
    # Logoff with unsaved changes: WM_QUERYENDSESSION is answered "no" while "Save changes?"
    # waits for the user (asked once); answered, the editor ends. When the session ends all
    # the same, WM_ENDSESSION writes the text's recovery copy.
    work = folder("wine-session")
    e = start(WRAPPER, work)
    where = None
    try:
        where = recovery_folder(e)
        e.set_password("secret1")
        e.type("logoff text")
        for asked in (1, 2):
            answer = wine_output(MESSAGES, "queryend").strip()
            check(answer == "answer 0", "WM_QUERYENDSESSION answered %r" % answer)
            check(e.wait_log("Question: Save changes?") and e.count("Question: Save changes?") == 1,
                  "asked %d times" % e.count("Question: Save changes?"))
        e.message_button("No")
        check(e.wait_exit() == 0, "the answered question did not end the editor")
    finally:
        e.kill()

    e = start(WRAPPER, work)
    try:
        e.set_password("secret1")
        e.type("session text")
        check(wine(MESSAGES, "endsession") == 0, "WM_ENDSESSION not sent")
        # Kept at the session's end: the journal flushed, or the whole text written.
        check(e.wait_log("Session ends: the unsaved text is kept") and
              (e.wait_log("Recovery journal flushed", timeout=5) or e.wait_log("Recovery copy written at once")),
              "nothing kept at the session's end")
        copies = [n for n in os.listdir(where) if n.endswith(".tess")]
        check(len(copies) == 1, "copies: %r" % copies)
        got = editor_e2e.recovery_e2e.copy_text(os.path.join(where, copies[0]), "secret1")
        check(got == "session text", "the copy holds %r" % got)
    finally:
        e.kill()
        if where:
            remove_copies(where)


def case_paste_and_control_letters():
    work = folder("wine-paste")
    e = start(WRAPPER, work)
    try:
        e.set_password("secret1")
        e.type("ab")
        e.set_clipboard("pasted \U0001F600 text")
        e.key("ctrl+v")
        # Ctrl+H and Ctrl+M arrive as control characters as well: none may reach the text.
        e.key("ctrl+h")
        e.dismiss()
        e.key("ctrl+m")
        e.dismiss()
        check(e.document_text() == "abpasted \U0001F600 text", "text %r" % e.document_text())
        # Ctrl+Backspace is WM_KEYDOWN and a WM_CHAR 127: one word goes, once.
        editor_e2e.check_control_backspace(e)
        # Shift+Tab is a WM_CHAR 9 with Shift held: it outdents a selected block.
        editor_e2e.check_shift_tab(e)
        e.key("alt+F4")
        if e.wait_exit(5) is None:
            e.message_button("No")
        check(e.wait_exit() == 0, "exit status")
    finally:
        e.kill()


def case_dropped_file():
    # Wine takes the tests' own drag source (XDND) and hands the window WM_DROPFILES with a
    # drive path: the editor opens it, its backslashes made slashes.
    work = folder("wine-drop")
    path = os.path.join(work, "b.tess")
    with open(path, "wb") as f:
        f.write(editor_e2e.reference.write(b"secret1", b"beta", 3))
    e = start(WRAPPER, work)
    try:
        e.set_password("secret1")
        editor_e2e.DROP = os.path.join(os.path.dirname(LINUX), "..", "tests", "XdndDrop")
        editor_e2e.drop(e, path)
        check(e.wait_log("Opened ", timeout=10), "the dropped file was not opened")
        opened = [l for l in e.log_lines() if l.startswith("Opened ")]
        check(opened and opened[0].endswith(path) and "\\" not in opened[0], "opened %r" % opened)
        check(e.document_text() == "beta", "dropped text %r" % e.document_text())
        e.key("alt+F4")
        check(e.wait_exit() == 0, "exit status")
    finally:
        e.kill()


def case_log_file_named_outside_the_code_page():
    # The environment and the file name reach the program as UTF-16: letters that the ANSI
    # code page cannot spell still name the log file.
    work = folder("wine-log")
    e = WineEditor(WRAPPER, work, log_name="\u0436\u0443\u0440\u043d\u0430\u043b \u03bb\u03cc\u03b3\u03bf\u03c2.log")
    try:
        check(e.wait_log("OpenGL Init took"), "no start-up lines in %r" % os.listdir(work))
        check(e.wait_log("First frame drawn", timeout=60), "no frame drawn")
        e.settle(1.0)
        e.key("alt+F4")
        status = e.wait_exit()
        check(status == 0, "exit status %r" % status)
        check(e.wait_log("shutting down Core"), "the shut-down lines are missing")
        logs = [n for n in os.listdir(work) if n.endswith(".log")]
        check(logs == [os.path.basename(e.log_path)], "log files %r" % logs)
    finally:
        e.kill()


def case_mouse_selection():
    # The same drags with the real pointer as on Linux: the capture is a plain one (no raw
    # input, no confined or warped cursor), so the pointer stays where it is released and
    # the next click is not lost.
    e = start(WRAPPER, folder("wine-mouse"))
    try:
        editor_e2e.check_mouse_selection(e)
        check(e.wait_exit() == 0, "exit status")
    finally:
        e.kill()


CASES = [case_window_text_save_reopen_and_linux, case_paste_and_control_letters, case_dropped_file,
         case_log_file_named_outside_the_code_page, case_mouse_selection, case_session_end_asks_and_keeps_the_text]


def main():
    global EXE, MESSAGES, LINUX, WORK, WRAPPER
    EXE = os.path.abspath(sys.argv[1])
    LINUX = os.path.abspath(sys.argv[2])
    WORK = os.path.abspath(sys.argv[3])
    MESSAGES = os.path.abspath(sys.argv[4])
    os.makedirs(WORK, exist_ok=True)
    editor_e2e.WORK = WORK
    WRAPPER = wine_wrapper(WORK)
    wanted = sys.argv[5:]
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
