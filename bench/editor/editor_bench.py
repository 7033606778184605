#!/usr/bin/env python3
"""Figures of the editor program, run by hand under a virtual X server:

    tests/with-display.sh python3 bench/editor/editor_bench.py build/Tessaro/Tessaro [work folder]

- opening and saving documents of 1, 10 and 100 MB of text: from the click that confirms the
  file dialog to the editor's "Opened" line (the text is then on screen at the next frame),
  five times in a row: into the empty editor, over the open document, and the fifth time
  (when the memory of the texts replaced before has had its turn to be taken again),
  and from Ctrl+S to its "Saved" line (the file is on disk, renamed into place and synced);
  beside `openssl enc -aes-256-cbc -pbkdf2 -iter 50000 -md sha512` with `gzip -9` / `gzip -d`
  on the same text in the same run; for the save also the CPU time of all the editor's
  threads against the pipeline's (both commands);
- EDITOR_BENCH_MB picks the sizes ("1,10,100"), EDITOR_BENCH_TEXT the text: "words" (the
  default, words of a made-up vocabulary) or "utf8" (random characters of the Basic
  Multilingual Plane);
- resident memory with the 10 MB document open;
- time from the process start to the first drawn frame, and CPU time of an idle window over
  30 s with the document focused (its caret blinking);
- key-to-frame latency: from a key press sent to the window until the typed character (and,
  after BackSpace, its removal) is on screen, read back by bench/editor/KeyToFrame.cpp
  (built as build/bench/TessaroKeyToFrame beside the program's build folder).

- key-to-frame while a whole recovery copy (a base) is written (EDITOR_BENCH_RECOVERY_MB,
  default "1,100"; empty skips it): the document open and typed into, then the password set
  again, which makes a whole base due at once; each sample a key pressed as soon as the
  editor's log says the base started, beside the same figure with copies off
  ("recovery = 0"); and a base's cost (its log line) against a save of the same text (Ctrl+S
  to "Saved"). The journal's own figures are bench/editor/journal_bench.py's.

Key to frame by document and window size (a 100 MB text in a 1920 x 1080 window), several
builds interleaved: bench/editor/editor_frame.py.

EDITOR_BENCH_MB (default "1,10,100") chooses the document sizes; empty skips the documents.
EDITOR_BENCH_KEYS (default 100) is the number of press rounds of the latency figure."""

import os
import random
import resource
import shutil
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


def make_utf8(size, seed):
    rng = random.Random(seed)
    out = []
    n = 0
    while n < size:
        c = rng.randrange(0x20, 0xFFFE)
        if 0x7F <= c < 0xA0 or 0xD800 <= c < 0xE000:
            continue
        out.append(chr(c))
        n += len(out[-1].encode())
    return "".join(out)


def make_text(size, seed):
    if os.environ.get("EDITOR_BENCH_TEXT") == "utf8":
        return make_utf8(size, seed)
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


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def pipeline(text_path, work):
    """Save and open times of the pipeline, and the save's CPU time (both commands)."""
    enc = os.path.join(work, "pipe.enc")
    args = "-aes-256-cbc -pbkdf2 -iter 50000 -md sha512 -pass pass:bench"
    c0 = children_cpu()
    t0 = time.time()
    subprocess.run("gzip -9 < %s | openssl enc %s -out %s" % (text_path, args, enc), shell=True, check=True)
    t1 = time.time()
    c1 = children_cpu()
    subprocess.run("openssl enc -d %s -in %s | gzip -d > /dev/null" % (args, enc), shell=True, check=True)
    t2 = time.time()
    return t1 - t0, t2 - t1, c1 - c0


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


def key_to_frame(probe, editor, rounds, pause=None):
    """The probe's figures on the first character cell below the recovery offer's line."""
    args = [probe, editor.window, "44", "31", "6", "14", str(rounds)] + ([str(pause)] if pause is not None else [])
    out = subprocess.run(args, capture_output=True, text=True).stdout.strip()
    fields = dict(part.split()[0:2] for part in out.split(": ", 1)[-1].split(", ") if " ms" in part)
    return out, {k: float(v) for k, v in fields.items()}


def open_document(editor, name):
    editor.key("ctrl+o")
    editor.file_dialog_name(name)


def recovery_figures(program, work, probe, mb):
    """Key to frame with copies off and while copies are written, and a copy's cost against
    a save, on a document of mb MB."""
    folder = os.path.join(work, "recovery-%dmb" % mb)
    os.makedirs(folder, exist_ok=True)
    text = make_text(mb * 1000 * 1000, mb)
    with open(os.path.join(folder, "doc.tess"), "wb") as f:
        f.write(reference.write(PASSWORD.encode(), text.encode(), 3))
    env = {"XDG_STATE_HOME": os.path.join(folder, "state")}
    # No offer of an earlier run's copies moves the text down.
    shutil.rmtree(env["XDG_STATE_HOME"], ignore_errors=True)

    e = Editor(program, folder, config="recovery = 0\n", environment=env)
    e.set_password(PASSWORD)
    open_document(e, "doc")
    wait_line(e, "Opened ", 1)
    e.key("ctrl+Home")
    rounds = 10 if mb < 50 else 4
    # As below, with no copy: a key typed, the pause after which a copy would start, a press.
    off = []
    for i in range(rounds):
        e.type("a")
        e.key("Home")
        time.sleep(2.0)
        _, figures = key_to_frame(probe, e, 1, 0)
        off.append(figures.get("max", float("nan")))
    e.kill()
    os.remove(os.path.join(folder, "Tessaro.cfg"))

    e = Editor(program, folder, environment=env)
    e.set_password(PASSWORD)
    open_document(e, "doc")
    wait_line(e, "Opened ", 1)
    e.key("ctrl+Home")
    # The first change's base is a copy of the document's file; after it the journal keeps
    # the steps, and a whole base comes for a password set again (as for a journal grown
    # past its bound).
    e.type("a")
    e.key("Home")
    wait_line(e, "Recovery copy written", 1)
    during = []
    later = []
    for i in range(rounds):
        e.set_password(PASSWORD)
        wait_line(e, "Recovery copy started", i + 2)
        _, figures = key_to_frame(probe, e, 1, 0)
        during.append(figures.get("max", float("nan")))
        if mb >= 50:
            # A large text's copy takes seconds: a press once its snapshot is taken.
            time.sleep(0.5)
            _, figures = key_to_frame(probe, e, 1, 0)
            later.append(figures.get("max", float("nan")))
        wait_line(e, "Recovery copy written", i + 2)
    # The whole bases, not the first one copied from the document's file.
    costs = [int(line.split("(")[1].split()[0]) for line in e.log_lines()
             if line.startswith("Recovery copy written (")][1:]
    lines = e.log_lines()
    saves = []
    for i in range(2):
        e.type("b")
        e.settle(0.3)
        t = time.time()
        subprocess.run(["xdotool", "key", "ctrl+s"])
        saves.append(wait_line(e, "Saved ", i + 1) - t)
    e.kill()
    during.sort()
    off.sort()
    print("%3d MB recovery copy: key to frame with copies off, %d presses: median %.2f ms, max %.2f ms" % (
        mb, len(off), off[len(off) // 2], off[-1]))
    print("%3d MB recovery copy: key to frame while a copy is written, %d presses: median %.2f ms, max %.2f ms; "
          "copy %d ms median (%d to %d), save %.0f ms (copy/save %.2f)" % (
              mb, len(during), during[len(during) // 2], during[-1], sorted(costs)[len(costs) // 2], min(costs),
              max(costs), min(saves) * 1000, sorted(costs)[len(costs) // 2] / (min(saves) * 1000)))
    if later:
        later.sort()
        print("%3d MB recovery copy: key to frame 0.5 s into a copy, %d presses: median %.2f ms, max %.2f ms" % (
            mb, len(later), later[len(later) // 2], later[-1]))
    starts = [float(line.split("(")[1].split()[0]) for line in lines if line.startswith("Recovery copy started (")][1:]
    print("%3d MB recovery copy: the editing thread's hand-over %.1f ms median, %.1f ms max" % (
        mb, sorted(starts)[len(starts) // 2], max(starts)))
    sys.stdout.flush()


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
    time.sleep(30)
    c1 = cpu_seconds(e.proc.pid)
    print("idle CPU over 30 s, caret blinking: %.2f s (%.2f %%)" % (c1 - c0, (c1 - c0) * 100 / 30))
    print("resident memory with no document: %.1f MB" % (rss_kb(e.proc.pid) / 1024))

    # The first character cell of the first line of the 800x600 window, without the caret's
    # bar at its left edge.
    probe = os.path.join(os.path.dirname(program), "..", "bench", "TessaroKeyToFrame")
    if os.path.exists(probe):
        rounds = os.environ.get("EDITOR_BENCH_KEYS", "100")
        r = subprocess.run([probe, e.window, "44", "31", "6", "14", rounds], capture_output=True, text=True)
        print(r.stdout.strip() or r.stderr.strip())
    e.kill()

    for mb in [int(x) for x in os.environ.get("EDITOR_BENCH_RECOVERY_MB", "1,100").split(",") if x]:
        if os.path.exists(probe):
            recovery_figures(program, work, probe, mb)

    sizes = [int(x) for x in os.environ.get("EDITOR_BENCH_MB", "1,10,100").split(",") if x]
    for mb in sizes:
        folder = os.path.join(work, "%dmb" % mb)
        os.makedirs(folder, exist_ok=True)
        text = make_text(mb * 1000 * 1000, mb)
        text_path = os.path.join(folder, "text.txt")
        with open(text_path, "w") as f:
            f.write(text)
        pipe_save, pipe_open, pipe_save_cpu = pipeline(text_path, folder)

        # The document comes from the tests' independent writer.
        with open(os.path.join(folder, "doc.tess"), "wb") as f:
            f.write(reference.write(PASSWORD.encode(), text.encode(), 3))
        e = Editor(program, folder)
        e.set_password(PASSWORD)
        opens = []
        for i in range(5):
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
        save_cpus = []
        for i in range(3):
            e.key("ctrl+End")
            e.type("x")
            e.settle(0.5)
            c = cpu_seconds(e.proc.pid)
            t = time.time()
            subprocess.run(["xdotool", "key", "ctrl+s"])
            saves.append(wait_line(e, "Saved ", i + 1) - t)
            save_cpus.append(cpu_seconds(e.proc.pid) - c)
        if mb == 10:
            print("resident memory with the 10 MB document open: %.1f MB" % (rss_kb(e.proc.pid) / 1024))
        e.kill()
        # The first open goes into the empty editor, the others over the open document.
        print("%3d MB: open %.3f s (pipeline %.3f s, %.2fx), over the open document %.3f s (%.2fx), "
              "the fifth %.3f s (%.2fx), save %.3f s (pipeline %.3f s, %.2fx), save CPU %.3f s (pipeline %.3f s, "
              "%.2fx)" % (
                  mb, opens[0], pipe_open, opens[0] / pipe_open, opens[1], opens[1] / pipe_open, opens[4],
                  opens[4] / pipe_open, min(saves), pipe_save, min(saves) / pipe_save, min(save_cpus), pipe_save_cpu,
                  min(save_cpus) / pipe_save_cpu))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
