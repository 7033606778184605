#!/usr/bin/env python3
"""Resident memory of the editor program around a large document, run by hand under a
virtual X server:

    tests/with-display.sh python3 bench/editor/editor_memory.py build/Tessaro/Tessaro [other builds...]

(several builds of the program are measured interleaved, in the same run; the work folder
is EDITOR_BENCH_DIR, /tmp/editor-memory by default).

For 10 and 100 MB of text (EDITOR_BENCH_MB), medians of EDITOR_BENCH_RUNS fresh editors:
- the peak resident memory (VmHWM) over opening the document and saving it, as a multiple
  of the text, whole and above the editor's resident memory before the open; and over each
  on its own (the peak is started again from what is resident before the save);
- the same once more over the open document: the document is opened again (over itself)
  and saved, from what is resident before that second open;
- resident memory once the document is replaced by a 1 MB one, beside a fresh editor that
  opened only the 1 MB document;
- the open times, into the empty editor and over the open document, beside
  `openssl enc -d | gzip -d` on the same text in the same run."""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import editor_bench as eb  # noqa: E402
from editor_bench import Editor, reference, PASSWORD  # noqa: E402


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def open_document(e, name, count):
    """Opens name through the file dialog; returns the seconds to the editor's "Opened" line."""
    e.key("ctrl+o")
    x, y = e.name_field()
    e.click(x, y)
    e.key("ctrl+a")
    e.type(name)
    w, h = e.geometry()
    subprocess.run(["xdotool", "mousemove", "--window", e.window, str(5 * w // 6 - 170), str(5 * h // 6 - 14)])
    e.settle(0.2)
    # The click's command lingers about 0.1 s after sending it: the open is timed from the
    # click to the line, not waiting for the command first.
    t = time.time()
    click = subprocess.Popen(["xdotool", "click", "1"])
    opened = eb.wait_line(e, "Opened ", count)
    click.wait()
    return opened - t


def write_document(folder, name, mb, seed):
    text = eb.make_text(mb * 1000 * 1000, seed)
    text_path = os.path.join(folder, name + ".txt")
    with open(text_path, "w") as f:
        f.write(text)
    with open(os.path.join(folder, name + ".tess"), "wb") as f:
        f.write(reference.write(PASSWORD.encode(), text.encode(), 3))
    return text_path, len(text)


def measure(program, folder, text_bytes, figures):
    """One fresh editor with the small document, then one through the large one."""
    e = Editor(program, folder)
    eb.wait_line(e, "First frame drawn", 1)
    e.set_password(PASSWORD)
    open_document(e, "small", 1)
    e.settle(1.0)
    figures["fresh"].append(status_kb(e.proc.pid, "VmRSS"))
    e.kill()

    e = Editor(program, folder)
    eb.wait_line(e, "First frame drawn", 1)
    e.set_password(PASSWORD)
    e.settle(0.5)
    for turn, key in ((1, ""), (2, "re")):
        # The peak starts again from what is resident now.
        reset_peak(e)
        before = status_kb(e.proc.pid, "VmRSS")
        figures[key + "open"].append(open_document(e, "big", turn))
        e.key("ctrl+End")
        e.type("x")
        e.settle(0.5)
        open_peak = status_kb(e.proc.pid, "VmHWM")
        figures[key + "open peak"].append(open_peak * 1024 / text_bytes)
        # The save's own peak.
        reset_peak(e)
        subprocess.run(["xdotool", "key", "ctrl+s"])
        eb.wait_line(e, "Saved ", turn)
        e.settle(0.5)
        save_peak = status_kb(e.proc.pid, "VmHWM")
        figures[key + "save peak"].append(save_peak * 1024 / text_bytes)
        peak = max(open_peak, save_peak)
        figures[key + "peak"].append(peak * 1024 / text_bytes)
        figures[key + "above"].append((peak - before) * 1024 / text_bytes)
    open_document(e, "small", 3)
    e.settle(1.0)
    figures["after"].append(status_kb(e.proc.pid, "VmRSS"))
    e.kill()


def reset_peak(e):
    with open("/proc/%d/clear_refs" % e.proc.pid, "w") as f:
        f.write("5")


def main():
    programs = [os.path.abspath(p) for p in sys.argv[1:]]
    work = os.path.abspath(os.environ.get("EDITOR_BENCH_DIR", "/tmp/editor-memory"))
    runs = int(os.environ.get("EDITOR_BENCH_RUNS", "3"))
    sizes = [int(x) for x in os.environ.get("EDITOR_BENCH_MB", "10,100").split(",")]
    m = statistics.median
    for mb in sizes:
        folder = os.path.join(work, "%dmb" % mb)
        os.makedirs(folder, exist_ok=True)
        text_path, size = write_document(folder, "big", mb, mb)
        write_document(folder, "small", 1, 1)
        pipes = []
        keys = ("open", "peak", "above", "open peak", "save peak")
        figures = [{k: [] for k in ("fresh", "after") + keys + tuple("re" + k for k in keys)} for _ in programs]
        for run in range(runs):
            pipes.append(eb.pipeline(text_path, folder)[1])
            for program, f in zip(programs, figures):
                measure(program, folder, size, f)
        print("%3d MB: pipeline open (openssl enc -d | gzip -d) %.3f s" % (mb, m(pipes)))
        for program, f in zip(programs, figures):
            print("  %s" % program)
            for key, what in (("", "a first open"), ("re", "opening it again over itself")):
                print("    %s: peak resident over open+save %.2fx the text (%.2fx above the editor before"
                      " the open); over the open %.2fx, over the save %.2fx; open %.3f s (%.2fx the pipeline)"
                      % (what, m(f[key + "peak"]), m(f[key + "above"]), m(f[key + "open peak"]),
                         m(f[key + "save peak"]), m(f[key + "open"]), m(f[key + "open"]) / m(pipes)))
            print("    after replacing it by 1 MB: %.1f MB against %.1f MB fresh (%.2fx)"
                  % (m(f["after"]) / 1024, m(f["fresh"]) / 1024, m(f["after"]) / m(f["fresh"])))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
