"""The recovery copies of unsaved text and their journals, end to end: cases of
editor_e2e.py (which lists them in CASES and runs them with its program and work folder). A
case that shares the copies' folder between editor runs names it in XDG_STATE_HOME. What a
start would recover is read with the independent readers of tests/Tessaro/reference."""

import os
import random
import signal
import stat
import subprocess
import sys
import threading
import time

from editor_driver import Editor, run

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reference"))
import journal_reference as journal  # noqa: E402

# Set by editor_e2e before a case runs: that module, for its program, folders and checks.
E = None

# Made here, so that no file holds it before the editor is typed into.
CANARY = "qX%08xcanary" % random.getrandbits(32)
# Typed into the journal alone.
JOURNAL_CANARY = "jR%08xjournal" % random.getrandbits(32)
OFFER = "Offer: Unsaved text from "
RECOVER = (694, 40)
DISCARD = (766, 40)


def shared_state(name):
    path = E.folder(name)
    return path, {"XDG_STATE_HOME": path}


def copies(state):
    where = os.path.join(state, "tessaro")
    if not os.path.isdir(where):
        return []
    return sorted(os.path.join(where, n) for n in os.listdir(where) if n.endswith(".tess"))


def wait_copy(editor, count=1, timeout=15):
    E.check(editor.wait_log("Recovery copy written", count, timeout=timeout), "no recovery copy written")


def copy_text(path, password):
    """The text a start recovers from a copy: the base, then the steps of its journal."""
    data = open(path, "rb").read()
    text = E.reference.read(password.encode(), data)
    keys = journal.Keys(password.encode(), data[:85])
    path = path[:-len(".tess")] + "." + keys.identity[:8].hex() + ".tesj"
    if os.path.exists(path):
        records, _ = journal.read_journal(open(path, "rb").read(), keys)
        text = journal.replay(text, records)
    return text.decode(errors="replace")


def wait_text(state, password, text, timeout=10):
    """Whether the one copy in state gives text within the time."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = copies(state)
        try:
            if len(found) == 1 and copy_text(found[0], password) == text:
                return True
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    return False


def files_holding(text, roots):
    """Files under the roots whose bytes hold text (symbolic links and special files aside)."""
    needle = text.encode()
    found = []
    for root in roots:
        for top, dirs, files in os.walk(root):
            for name in files:
                path = os.path.join(top, name)
                try:
                    if not stat.S_ISREG(os.lstat(path).st_mode) or os.path.getsize(path) > 256 << 20:
                        continue
                    with open(path, "rb") as f:
                        if needle in f.read():
                            found.append(path)
                except OSError:
                    pass
    return found


def watch_temporaries(where, text, done, seconds=10):
    """Reads every temporary file that appears in where until done() or the time is up."""
    found = {"seen": 0, "holding": []}
    deadline = time.time() + seconds
    while time.time() < deadline and not done():
        for name in os.listdir(where):
            if "_#temp_" not in name:
                continue
            try:
                with open(os.path.join(where, name), "rb") as f:
                    data = f.read()
            except OSError:
                continue
            found["seen"] += 1
            if text.encode() in data:
                found["holding"].append(name)
    return found


def kill9(editor):
    os.kill(editor.proc.pid, signal.SIGKILL)
    editor.proc.wait()


def recover_with(editor, password):
    editor.click(*RECOVER)
    if password is not None:
        editor.type(password)
        editor.key("Return")


def check_private(state):
    where = os.path.join(state, "tessaro")
    E.check(stat.S_IMODE(os.stat(where).st_mode) == 0o700, "folder mode %o" % os.stat(where).st_mode)
    for name in os.listdir(where):
        mode = stat.S_IMODE(os.stat(os.path.join(where, name)).st_mode)
        E.check(mode == 0o600, "%s has mode %o" % (name, mode))


# ---------------------------------------------------------------------------------------

def case_recovery_after_a_kill():
    # Text typed before the password gets its copy once the password is set; the copy is
    # the whole text, encrypted; killed, the next start offers it and Recover brings it
    # back, modified, until Ctrl+S saves it and its copies go.
    state, env = shared_state("recovery-kill-state")
    work = E.folder("recovery-kill")
    e = Editor(E.PROGRAM, work, environment=env)
    try:
        e.type("early " + CANARY)
        time.sleep(2.5)
        E.check(not copies(state) and "Recovery copy written" not in e.log(), "a copy without a password")
        # The base's temporary, read while it is being written, holds no plaintext either.
        temporaries = {}
        watcher = threading.Thread(target=lambda: temporaries.update(watch_temporaries(
            os.path.join(state, "tessaro"), CANARY, lambda: e.count("Recovery copy written") >= 1)))
        watcher.start()
        e.set_password("pw1")
        wait_copy(e)
        watcher.join()
        E.check(temporaries["seen"] > 0, "no temporary of the copy was seen")
        E.check(not temporaries["holding"], "the typed text in clear in %r" % temporaries["holding"])
        # What follows goes to the base's journal, no new base.
        e.type(" " + JOURNAL_CANARY)
        text = "early " + CANARY + " " + JOURNAL_CANARY
        E.check(wait_text(state, "pw1", text), "the journal does not give %r" % text)
        E.check(e.count("Recovery copy written") == 1, "a second base for a few letters")
        [copy] = copies(state)
        held = copy_text(copy, "pw1")
        E.check(held == text, "the copy holds %r" % held)
        E.check(os.path.basename(copy).count("-") == 1 and "untitled" not in copy, "copy name %s" % copy)
        check_private(state)
        for canary in (CANARY, JOURNAL_CANARY):
            leaks = files_holding(canary, [state, work, "/tmp", "/var/tmp", "/dev/shm"])
            E.check(not leaks, "the typed text in clear in %r" % leaks)
        kill9(e)
    finally:
        e.kill()

    e = Editor(E.PROGRAM, E.folder("recovery-kill-again"), environment=env)
    try:
        E.check(e.wait_log(OFFER), "no offer")
        E.check("of an untitled text can be recovered" in e.log(), "offer: %r" % e.log_lines()[-1])
        e.screenshot(os.path.join(E.WORK, "recovery-offer-dark.png"))
        recover_with(e, "pw1")
        E.check(e.wait_log("Recovered the unsaved text of an untitled text"), "not recovered")
        E.check(e.document_text() == text, "recovered %r" % e.document_text())
        E.check(copy in copies(state), "the copy went before a save")
        E.save_new(e, "recovered")
        E.check(not copies(state), "copies left after the save: %r" % copies(state))
        saved = os.path.join(e.workdir, "recovered.tess")
        E.check(E.decrypt(saved, "pw1") == text.encode(), "the saved text")
        e.key("alt+F4")
        E.check_exit(e)
    finally:
        e.kill()


def second_server():
    """A virtual X server of the case's own and its display number, once a client gets through:
    a server started beside other test groups' servers may lose its display or not answer yet,
    and is then started again."""
    for _ in range(5):
        server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        number = server.stdout.readline().decode().strip()
        deadline = time.time() + 10
        while number and server.poll() is None and time.time() < deadline:
            probe = subprocess.run(["xdotool", "getdisplaygeometry"], env=dict(os.environ, DISPLAY=":" + number),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if probe.returncode == 0:
                return server, number
            time.sleep(0.1)
        server.kill()
        server.wait()
    raise RuntimeError("no second virtual X server answered")


def case_recovery_keeps_the_newest_text_at_the_ends():
    # A signal right after typing (logout, shutdown, Ctrl+C): the loop keeps the newest text,
    # clears memory and ends by the signal.
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        work = E.folder("recovery-signal-%d" % number)
        e = Editor(E.PROGRAM, work)
        try:
            e.set_password("pw2")
            e.type("first")
            wait_copy(e)
            e.type(" second")
            os.kill(e.proc.pid, number)
            got = e.wait_exit()
            E.check(got == -number, "exit status %r after signal %d" % (got, number))
            E.check("Termination requested (%d)" % number in e.log(), "no termination line for %d" % number)
            E.check(all(line in e.log_lines() for line in E.SHUTDOWN_LINES), "no clean shut-down")
            [copy] = copies(e.state_home)
            held = copy_text(copy, "pw2")
            E.check(held == "first second", "signal %d kept %r" % (number, held))
        finally:
            e.kill()

    # The X server ends under the editor: the copy holds the text typed last.
    work = E.folder("recovery-display")
    server, number = second_server()
    display = os.environ.get("DISPLAY")
    try:
        os.environ["DISPLAY"] = ":" + number
        e = Editor(E.PROGRAM, work)
        try:
            e.set_password("pw3")
            e.type("on a server that goes")
            server.kill()
            server.wait()
            E.check(e.wait_exit() == 1, "the editor did not end with status 1")
            E.check("Display lost: the unsaved text is kept" in e.log(), "no display-lost line")
            [copy] = copies(e.state_home)
            held = copy_text(copy, "pw3")
            E.check(held == "on a server that goes", "kept %r" % held)
        finally:
            e.kill()
    finally:
        os.environ["DISPLAY"] = display
        if server.poll() is None:
            server.kill()
            server.wait()


def case_recovery_copies_removed_and_kept_apart():
    # A running editor's copies are not offered to another; a save removes the copy; a
    # document's copy comes back under its own name, so that Ctrl+S saves it there; "No" at
    # Exit removes the copy and the clean exit leaves only the folder's key.
    state, env = shared_state("recovery-apart-state")
    first = Editor(E.PROGRAM, E.folder("recovery-apart"), environment=env)
    try:
        first.set_password("pw4")
        first.type("one")
        wait_copy(first)
        second = Editor(E.PROGRAM, E.folder("recovery-apart-second"), environment=env)
        try:
            time.sleep(0.5)
            E.check(OFFER not in second.log(), "the running editor's copy was offered")
            # Ended from outside with nothing unsaved: it keeps no copy.
            os.kill(second.proc.pid, signal.SIGTERM)
            E.check(second.wait_exit() == -signal.SIGTERM, "the second editor did not end")
        finally:
            second.kill()
        E.save_new(first, "one")
        E.check(not copies(state), "a copy after Ctrl+S")
        first.type(" two")
        wait_copy(first, 2)
        E.check(len(copies(state)) == 1, "no copy of the new changes")
        kill9(first)
    finally:
        first.kill()
    document = os.path.join(first.workdir, "one.tess")

    e = Editor(E.PROGRAM, E.folder("recovery-apart-third"), environment=env)
    try:
        E.check(e.wait_log(OFFER) and "of one.tess can be recovered" in e.log(), "no offer of one.tess")
        recover_with(e, "pw4")
        E.check(e.wait_log("Recovered the unsaved text of one.tess"), "not recovered")
        e.key("ctrl+s")
        E.check(e.wait_log("Saved " + document), "Ctrl+S did not save the document where it belongs")
        E.check(not copies(state), "copies after the save: %r" % copies(state))
        E.check(E.decrypt(document, "pw4") == b"one two", "the saved document")
        e.type(" three")
        wait_copy(e)
        e.key("alt+F4")
        E.check(e.wait_log("Question: Save changes?"), "Exit did not ask")
        e.message_button("No")
        E.check_exit(e)
        left = os.listdir(os.path.join(state, "tessaro"))
        E.check(left == ["key"], "left behind: %r" % left)
    finally:
        e.kill()

    # recovery = 0 keeps no copies.
    e = Editor(E.PROGRAM, E.folder("recovery-off"), config="recovery = 0\n")
    try:
        e.set_password("pw5")
        e.type("nothing kept")
        time.sleep(2.5)
        E.check("Recovery copies off" in e.log(), "copies not off")
        E.check(not os.path.exists(os.path.join(e.state_home, "tessaro")), "a folder with copies off")
    finally:
        e.kill()


def case_unreadable_copies_say_so_and_stay():
    state, env = shared_state("recovery-unreadable-state")
    e = Editor(E.PROGRAM, E.folder("recovery-unreadable"), environment=env)
    try:
        e.set_password("alpha")
        e.type("under alpha")
        wait_copy(e)
        kill9(e)
    finally:
        e.kill()
    [copy] = copies(state)
    kept = open(copy, "rb").read()

    # Under another password: it says so and the copy stays.
    e = Editor(E.PROGRAM, E.folder("recovery-other-password"), environment=env, config="theme = 1\n")
    try:
        E.check(e.wait_log(OFFER), "no offer")
        e.screenshot(os.path.join(E.WORK, "recovery-offer-light.png"))
        e.set_password("beta")
        recover_with(e, None)
        E.check(e.wait_log("Error: Cannot recover the unsaved text: wrong password or damaged copy"), "no message")
        e.screenshot(os.path.join(E.WORK, "recovery-unreadable.png"))
        e.dismiss()
        E.check(copies(state) == [copy] and open(copy, "rb").read() == kept, "the copy did not stay")
        kill9(e)
    finally:
        e.kill()

    # Damaged: the password asked for it is not kept, and the copy stays.
    damaged = bytearray(kept)
    damaged[len(damaged) // 2] ^= 0x55
    open(copy, "wb").write(bytes(damaged))
    e = Editor(E.PROGRAM, E.folder("recovery-damaged"), environment=env)
    try:
        E.check(e.wait_log(OFFER), "no offer")
        recover_with(e, "alpha")
        E.check(e.wait_log("Error: Cannot recover the unsaved text"), "no message")
        E.check(e.log().rfind("Password status: --") > e.log().rfind("Password status: pwd"),
                "the password of the damaged copy was kept")
        e.dismiss()
        E.check(copies(state) == [copy], "the damaged copy went")
        # Discard removes it.
        e.click(*DISCARD)
        E.check(e.wait_log("Discarded the unsaved text"), "not discarded")
        E.check(not copies(state), "the discarded copy stayed")
        e.key("alt+F4")
        E.check_exit(e)
    finally:
        e.kill()


def type_steadily(editor, text, delay_ms):
    """xdotool typing text a key every delay_ms, in the background."""
    return subprocess.Popen(["xdotool", "type", "--delay", str(delay_ms), text],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def case_journal_keeps_what_was_typed_until_a_kill():
    # Typing steadily (about 16 keys a second) into a text of a few lines and into a 10 MB
    # document opened from disk, the editor is killed at a random moment: what the folder
    # gives is the text as it was plus an exact prefix of what was typed, short of at most
    # the last moments. A crash (SIGSEGV, SIGABRT) after a pause keeps every key.
    rng = random.Random()
    typed = "steady typing goes on and on " * 2
    # About 16 keys a second (xdotool waits half its delay between press and release).
    delay = 120
    big = E.folder("journal-kill-document")
    line = "%s journal line for the kill table\n"
    body = "".join(line % rng.getrandbits(64) for _ in range(10 * 1024 * 1024 // 50)).encode()
    with open(os.path.join(big, "ten.tess"), "wb") as f:
        f.write(E.reference.write(b"pw6", body, 3))
    for size, rounds in (("small", 2), ("10 MB", 1)):
        for round_ in range(rounds):
            work = E.folder("journal-kill-%s-%d" % (size.replace(" ", ""), round_))
            e = Editor(E.PROGRAM, work)
            try:
                e.set_password("pw6")
                if size == "small":
                    original = "a text\nof a few\nlines"
                    for number, words in enumerate(original.split("\n")):
                        if number:
                            e.key("Return")
                        e.type(words)
                    wait_copy(e)
                else:
                    os.link(os.path.join(big, "ten.tess"), os.path.join(work, "ten.tess"))
                    E.open_file(e, "ten.tess")
                    E.check(e.wait_log("Opened "), "the 10 MB document did not open")
                    original = body.decode()
                    e.key("ctrl+End")
                typer = type_steadily(e, typed, delay)
                started = time.time()
                time.sleep(rng.uniform(1.0, 3.0))
                kill9(e)
                gone = time.time() - started
                # Cut short, xdotool could leave a key down for the next editor: its last keys
                # go to no window.
                typer.wait()
                [copy] = copies(e.state_home)
                got = copy_text(copy, "pw6")
                E.check(got.startswith(original), "%s: the text before the typing is not whole: %r" % (size, got[:80]))
                kept = got[len(original):]
                E.check(typed.startswith(kept), "%s: not a prefix of what was typed: %r" % (size, kept[-40:]))
                E.check(len(kept) > 0, "%s: no key kept of %.1f s of typing" % (size, gone))
            finally:
                e.kill()

    for number in (signal.SIGSEGV, signal.SIGABRT):
        work = E.folder("journal-crash-%d" % number)
        e = Editor(E.PROGRAM, work)
        try:
            e.set_password("pw7")
            e.type("before the crash")
            # The pause: the base that the first key started is written (on a loaded machine
            # that can take longer than the pause itself), and then the journal's last steps.
            wait_copy(e)
            e.settle(0.5)
            os.kill(e.proc.pid, number)
            e.wait_exit()
            [copy] = copies(e.state_home)
            got = copy_text(copy, "pw7")
            E.check(got == "before the crash", "signal %d kept %r" % (number, got))
        finally:
            e.kill()


def rest_on(editor, place):
    """The pointer moved onto a place from elsewhere and left there until its tooltip shows."""
    run("xdotool", "mousemove", "--window", editor.window, "400", "300")
    editor.settle(0.2)
    run("xdotool", "mousemove", "--window", editor.window, str(place[0]), str(place[1]))
    editor.settle(1.5)


def case_the_foot_says_whether_unsaved_text_is_kept():
    # The line at the window's foot says whether unsaved text is kept and why not, with its
    # tooltip under the resting pointer; a folder removed while the editor runs is made
    # again; the ends log the text kept only when it is.
    FOOT = (150, 581)
    places = E.folder("foot-places")
    blocked = os.path.join(places, "blocked")
    os.makedirs(blocked, exist_ok=True)
    open(os.path.join(blocked, "tessaro"), "w").close()
    for name, env, why in [("no-home", {"HOME": "", "XDG_STATE_HOME": ""}, "no recovery folder"),
                           ("a-file-in-its-place", {"XDG_STATE_HOME": blocked}, "no recovery folder")]:
        e = Editor(E.PROGRAM, E.folder("foot-" + name), environment=env)
        try:
            E.check(e.wait_log("Status: Unsaved text is not kept: " + why), "%s: %r" % (name, e.log_lines()[-3:]))
            e.set_password("pw9")
            e.type("lost")
            rest_on(e, FOOT)
            e.screenshot(os.path.join(E.WORK, "foot-%s.png" % name))
            os.kill(e.proc.pid, signal.SIGTERM)
            e.wait_exit()
            E.check("Termination requested (15): the unsaved text is not kept (%s)" % why in e.log(),
                    "%s: the end's line: %r" % (name, e.log_lines()[-3:]))
        finally:
            e.kill()

    e = Editor(E.PROGRAM, E.folder("foot-kept"))
    where = os.path.join(e.state_home, "tessaro")
    try:
        E.check(e.wait_log("Status: Unsaved text is not kept: no password"), "no password line")
        e.type("typed before")
        e.set_password("pw9")
        E.check(e.wait_log("Status: Unsaved text is kept"), "no kept line")
        wait_copy(e)
        subprocess.run(["rm", "-rf", where], check=True)
        e.type(" and after")
        E.check(e.wait_log("Recovery folder made again: " + where), "the folder was not made again")
        wait_copy(e, 2)
        check_private(e.state_home)
        rest_on(e, FOOT)
        e.screenshot(os.path.join(E.WORK, "foot-kept.png"))
        kill9(e)
        [copy] = copies(e.state_home)
        E.check(copy_text(copy, "pw9") == "typed before and after", "the copy after the folder came back")
    finally:
        e.kill()

    e = Editor(E.PROGRAM, E.folder("foot-off"), config="recovery = 0\n")
    try:
        E.check(e.wait_log("Status: Unsaved text is not kept: recovery is off"), "no off line")
        e.set_password("pw9")
        e.type("not kept")
        os.kill(e.proc.pid, signal.SIGTERM)
        e.wait_exit()
        E.check("the unsaved text is not kept (recovery is off)" in e.log(), "the end's line with copies off")
    finally:
        e.kill()


def case_recovery_one_offer_and_a_clean_folder():
    # A start removes what killed runs left that holds no text, and leaves a link alone; a
    # recovered copy is offered to no second editor while the first runs; after a crash of the
    # editor that recovered it, the text is offered once, its newest copy.
    state, env = shared_state("recovery-once-state")
    first = Editor(E.PROGRAM, E.folder("recovery-once"), environment=env)
    try:
        first.set_password("pw7")
        first.type("first text")
        wait_copy(first)
        kill9(first)
    finally:
        first.kill()
    where = os.path.join(state, "tessaro")
    dead = "00000000000000d1"
    group = "a" * 32
    leftovers = [group + "-" + dead + ".tess_#temp_0", group + "-" + dead + ".name", dead + ".lock"]
    for name in leftovers:
        with open(os.path.join(where, name), "wb") as f:
            f.write(b"left by a kill")
    outside = os.path.join(E.folder("recovery-once-outside"), "outside.txt")
    with open(outside, "wb") as f:
        f.write(b"twelve bytes")
    link = os.path.join(where, "b" * 32 + "-" + dead + ".tess_#temp_0")
    os.symlink(outside, link)

    second = Editor(E.PROGRAM, E.folder("recovery-once-second"), environment=env)
    try:
        E.check(second.wait_log(OFFER), "no offer")
        left = [n for n in leftovers if os.path.exists(os.path.join(where, n))]
        E.check(not left, "left behind: %r" % left)
        E.check(os.path.islink(link) and "is a symbolic link, left alone" in second.log(), "the link")
        E.check(open(outside, "rb").read() == b"twelve bytes", "the file the link names changed")
        recover_with(second, "pw7")
        E.check(second.wait_log("Recovered the unsaved text of an untitled text"), "not recovered")
        third = Editor(E.PROGRAM, E.folder("recovery-once-third"), environment=env)
        try:
            time.sleep(1.0)
            E.check(OFFER not in third.log(), "a recovered copy offered to a second editor")
        finally:
            third.kill()
        second.type(" and more")
        wait_copy(second)
        E.check(len(copies(state)) == 2, "copies: %r" % copies(state))
        kill9(second)
    finally:
        second.kill()

    e = Editor(E.PROGRAM, E.folder("recovery-once-fourth"), environment=env)
    try:
        E.check(e.wait_log(OFFER), "no offer after the crash")
        recover_with(e, "pw7")
        E.check(e.wait_log("Recovered the unsaved text of an untitled text"), "not recovered")
        E.check(e.document_text() == "first text and more", "recovered %r" % e.document_text())
        time.sleep(0.5)
        E.check(e.count(OFFER) == 1, "offered again: %r" % [l for l in e.log_lines() if OFFER in l])
        E.save_new(e, "once")
        E.check(not copies(state), "copies after the save: %r" % copies(state))
        e.key("alt+F4")
        E.check_exit(e)
        E.check(sorted(os.listdir(where)) == sorted(["key", os.path.basename(link)]),
                "left behind: %r" % os.listdir(where))
    finally:
        e.kill()


CASES = [
    case_recovery_after_a_kill,
    case_recovery_keeps_the_newest_text_at_the_ends,
    case_recovery_copies_removed_and_kept_apart,
    case_unreadable_copies_say_so_and_stay,
    case_journal_keeps_what_was_typed_until_a_kill,
    case_the_foot_says_whether_unsaved_text_is_kept,
    case_recovery_one_offer_and_a_clean_folder,
]
