#!/usr/bin/env python3
"""Memory and time of a paste of one long line into the editor program, run by hand under a
virtual X server (it needs about three times the pasted size of free memory: the clipboard
owner's copy, the editor's and the X server's buffers):

    tests/with-display.sh python3 bench/editor/editor_paste.py build/Tessaro/Tessaro [MB]

xclip takes the clipboard over from a fresh editor with one line of MB megabytes (default 1000)
of words; the editor receives it and takes it in with Ctrl+V. Reported: the editor's resident
memory before, its peak (VmHWM) over receiving and pasting and its resident memory after, the
peak above the memory before as a multiple of the pasted size, the seconds until the text is
received and from Ctrl+V until the editor is idle again, its CPU use while idle, and its CPU time for a typed character at the end of the pasted line, Home and End
(the frames they ask for included), each three times (the clock's tick is 10 ms). The work folder is
EDITOR_BENCH_DIR, /tmp/editor-paste by default; the text file is removed at the end."""

import os
import random
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from editor_bench import Editor, cpu_seconds  # noqa: E402
from editor_memory import status_kb  # noqa: E402


def wait_idle(pid, start, quiet=1.0, timeout=1800):
    """Seconds from start to the end of the last 50 ms in which the process used more than a
    fifth of a core, once none did for `quiet` seconds (a caret blink's frame uses less)."""
    deadline = time.time() + timeout
    last = cpu_seconds(pid)
    busy_until = time.time()
    while time.time() < deadline:
        time.sleep(0.05)
        now = cpu_seconds(pid)
        if now - last > 0.01:
            busy_until = time.time()
        last = now
        if time.time() - busy_until >= quiet:
            return busy_until - start
    raise RuntimeError("the editor stayed busy")


def write_line(path, size):
    rng = random.Random(1)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(5000)]
    chunk = " ".join(rng.choice(words) for _ in range(200000)) + " "
    with open(path, "w") as f:
        written = 0
        while written < size:
            piece = chunk[:size - written]
            f.write(piece)
            written += len(piece)


def main():
    program = os.path.abspath(sys.argv[1])
    mb = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    size = mb * 1000 * 1000
    work = os.path.abspath(os.environ.get("EDITOR_BENCH_DIR", "/tmp/editor-paste"))
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "line.txt")
    write_line(path, size)
    e = Editor(program, work)
    owner = None
    try:
        pid = e.proc.pid
        # The editor fetches another program's clipboard text when it gets the focus or loses
        # the clipboard: it owns it first (a copied character, then deleted), and xclip, once it
        # has read the file, takes it over.
        e.type("a")
        e.key("ctrl+a", "ctrl+c", "Delete")
        e.settle(1.0)
        before = status_kb(pid, "VmRSS")
        t = time.time()
        owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet", "-i", path],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while status_kb(pid, "VmRSS") - before < size // 1024 * 9 // 10:
            if time.time() - t > 1800:
                raise RuntimeError("the text did not arrive")
            time.sleep(0.1)
        received = wait_idle(pid, t)
        t = time.time()
        e.key("ctrl+v")
        pasted = wait_idle(pid, t)
        peak = status_kb(pid, "VmHWM")
        after = status_kb(pid, "VmRSS")
        c0 = cpu_seconds(pid)
        time.sleep(3.0)
        idle = (cpu_seconds(pid) - c0) / 3.0

        # The editor's CPU time for one key (its handling and the frames it asks for), less what
        # it spends idle meanwhile, three times each. The first character copies the line: it
        # shares its text with the clipboard and the paste's undo step.
        def cost(*xdotool):
            t = time.time()
            c = cpu_seconds(pid)
            subprocess.run(["xdotool"] + list(xdotool), check=True)
            wait_idle(pid, t, quiet=0.5)
            return cpu_seconds(pid) - c - idle * (time.time() - t)
        typed = [cost("type", "x") for _ in range(3)]
        home = [cost("key", "Home") for _ in range(3)]
        end = [cost("key", "End") for _ in range(3)]
        print("pasted %d MB in one line" % mb)
        print("resident before %.0f MB, peak %.0f MB, after %.0f MB" % (before / 1024, peak / 1024, after / 1024))
        print("peak above the memory before: %.2f x the pasted size" % ((peak - before) * 1024 / size))
        print("whole peak: %.2f x the pasted size" % (peak * 1024 / size))
        print("clipboard received in %.1f s; Ctrl+V to idle: %.1f s; then %.1f %% of a core while idle"
              % (received, pasted, idle * 100))
        for name, times in (("a typed character at the end", typed), ("Home", home), ("End", end)):
            print("CPU time of %s: %s ms" % (name, ", ".join("%.0f" % (t * 1000) for t in times)))
    finally:
        e.kill()
        if owner:
            owner.kill()
        os.remove(path)


if __name__ == "__main__":
    main()
