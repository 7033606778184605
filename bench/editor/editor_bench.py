#!/usr/bin/env python3
"""Figures of the editor program, run by hand under a virtual X server:

    tests/with-display.sh python3 bench/editor/editor_bench.py build/Tessaro/Tessaro [work folder]

- opening and saving documents of 1, 10 and 100 MB of text: from the click that confirms the
  file dialog to the editor's "Opened" line (the text is then on screen at the next frame),
  into the empty editor and (the best of two) over the open document,
  and from Ctrl+S to its "Saved" line (the file is on disk, renamed into place and synced);
  beside `openssl enc -aes-256-cbc -pbkdf2 -iter 50000 -md sha512` with `gzip -9` / `gzip -d`
  on the same text in the same run;
- resident memory with the 10 MB document open;
- time from the process start to the first drawn frame, and CPU time of an idle window."""

import os
import random
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "Tessaro", "e2e"))
from editor_driver import Editor  # noqa: E402
import importlib.util  # noqa: E402

_spec = importlib.util.spec_from_file_location(
    "document_reference", os.path.join(HERE, "..", "..", "tests", "Tessaro", "reference", "document_reference.py"))
reference = importlib.util.module_from_spec(_spec)
sys.modules["document_reference"] = reference
_spec.loader.exec_module(reference)

PASSWORD = "bench password"


def make_text(size, seed):
    rng = random.Random(seed)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(5000)]
    out = []
    n = 0
    while n < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 14)))
        out.append(line)
        n += len(line) + 1
    return ("\n".join(out))[:size]


def wait_line(editor, text, count, timeout=600):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if editor.count(text) >= count:
            return time.time()
        time.sleep(0.002)
    raise RuntimeError("no %r" % text)


def pipeline(text_path, work):
    enc = os.path.join(work, "pipe.enc")
    args = "-aes-256-cbc -pbkdf2 -iter 50000 -md sha512 -pass pass:bench"
    t0 = time.time()
    subprocess.run("gzip -9 < %s | openssl enc %s -out %s" % (text_path, args, enc), shell=True, check=True)
    t1 = time.time()
    subprocess.run("openssl enc -d %s -in %s | gzip -d > /dev/null" % (args, enc), shell=True, check=True)
    t2 = time.time()
    return t1 - t0, t2 - t1


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    program = os.path.abspath(sys.argv[1])
    work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "/tmp/editor-bench")
    os.makedirs(work, exist_ok=True)

    # Start-up and idle.
    t0 = time.time()
    e = Editor(program, os.path.join(work, "idle"))
    first = wait_line(e, "First frame drawn", 1)
    print("start to first frame: %.0f ms" % ((first - t0) * 1000))
    e.settle(1.0)
    c0 = cpu_seconds(e.proc.pid)
    time.sleep(10)
    c1 = cpu_seconds(e.proc.pid)
    print("idle CPU over 10 s: %.2f s (%.1f %%)" % (c1 - c0, (c1 - c0) * 10))
    print("resident memory with no document: %.1f MB" % (rss_kb(e.proc.pid) / 1024))
    e.kill()

    sizes = [int(x) for x in os.environ.get("EDITOR_BENCH_MB", "1,10,100").split(",")]
    for mb in sizes:
        folder = os.path.join(work, "%dmb" % mb)
        os.makedirs(folder, exist_ok=True)
        text = make_text(mb * 1000 * 1000, mb)
        text_path = os.path.join(folder, "text.txt")
        with open(text_path, "w") as f:
            f.write(text)
        pipe_save, pipe_open = pipeline(text_path, folder)

        # The document comes from the tests' independent writer.
        with open(os.path.join(folder, "doc.tess"), "wb") as f:
            f.write(reference.write(PASSWORD.encode(), text.encode(), 3))
        e = Editor(program, folder)
        e.set_password(PASSWORD)
        opens = []
        for i in range(3):
            e.key("ctrl+o")
            x, y = e.name_field()
            e.click(x, y)
            e.key("ctrl+a")
            e.type("doc")
            w, h = e.geometry()
            subprocess.run(["xdotool", "mousemove", "--window", e.window, str(5 * w // 6 - 170), str(5 * h // 6 - 14)])
            e.settle(0.2)
            t = time.time()
            subprocess.run(["xdotool", "click", "1"])
            opens.append(wait_line(e, "Opened ", i + 1) - t)
        saves = []
        for i in range(3):
            e.key("ctrl+End")
            e.type("x")
            t = time.time()
            subprocess.run(["xdotool", "key", "ctrl+s"])
            saves.append(wait_line(e, "Saved ", i + 1) - t)
        if mb == 10:
            print("resident memory with the 10 MB document open: %.1f MB" % (rss_kb(e.proc.pid) / 1024))
        e.kill()
        # The first open goes into the empty editor, the others over the open document.
        again = min(opens[1:])
        print("%3d MB: open %.3f s (pipeline %.3f s, %.2fx), over the open document %.3f s (%.2fx), "
              "save %.3f s (pipeline %.3f s, %.2fx)" % (
                  mb, opens[0], pipe_open, opens[0] / pipe_open, again, again / pipe_open, min(saves), pipe_save,
                  min(saves) / pipe_save))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
