#!/usr/bin/env python3
"""Key to frame by document and window size, several builds interleaved, run by hand under a
virtual X server large enough for the window:

    WITH_DISPLAY_SCREEN=1920x1080x24 taskset -c 0-5 tests/with-display.sh \\
        python3 bench/editor/editor_frame.py build/Tessaro/Tessaro [other builds...]

Each case (EDITOR_FRAME_CASES, default "0:800x600,100:800x600,100:1920x1080": MB of text,
0 for an empty document, and the window's size) takes EDITOR_FRAME_BLOCKS blocks per build in
turn (A B A B ...); a block starts the build's editor alone on screen with recovery copies off,
opens the document, puts the caret at the text's start and takes EDITOR_FRAME_KEYS press
rounds of bench/editor/KeyToFrame.cpp. The editors run on the cores EDITOR_FRAME_CPUS ("6,7");
the probe and the server where this script runs. Prints each build's median, p90 and maximum
over all its presses, the load beside them, and the idle CPU of each build's first editor over
EDITOR_FRAME_IDLE seconds (default 30) with the document open and its caret blinking."""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import editor_bench as eb  # noqa: E402
from editor_bench import Editor, reference, PASSWORD  # noqa: E402


def write_document(folder, mb):
    """The case's document, written once and kept for the next run."""
    path = os.path.join(folder, "doc%d.tess" % mb)
    if not os.path.exists(path):
        text = eb.make_text(mb * 1000 * 1000, mb)
        with open(path + ".part", "wb") as f:
            f.write(reference.write(PASSWORD.encode(), text.encode(), 3))
        os.rename(path + ".part", path)
    return "doc%d" % mb


def start(program, folder, mb, width, height, cpus, name):
    e = Editor(program, os.path.join(folder, name),
               config="recovery = 0\nwidth = %d\nheight = %d\n" % (width, height), cpus=cpus)
    if mb:
        e.set_password(PASSWORD)
        doc = write_document(folder, mb)
        link = os.path.join(e.workdir, "doc.tess")
        if not os.path.exists(link):
            os.symlink(os.path.join(folder, doc + ".tess"), link)
        eb.open_document(e, "doc")
        eb.wait_line(e, "Opened ", 1)
        e.key("ctrl+Home")
    return e


def samples(probe, e, rounds):
    """Every press's figure (ms) of one block."""
    r = subprocess.run([probe, e.window, "44", "31", "6", "14", str(rounds)], capture_output=True, text=True,
                       env=dict(os.environ, KEY_TO_FRAME_SAMPLES="1"))
    lines = [line for line in r.stdout.splitlines() if line.startswith("samples:")]
    if r.returncode != 0 or not lines:
        raise RuntimeError("probe on %s: %s %s" % (e.workdir, r.stdout.strip(), r.stderr.strip()))
    return [float(v) for v in lines[0].split()[1:]]


def main():
    programs = [os.path.abspath(p) for p in sys.argv[1:]]
    folder = os.environ.get("EDITOR_BENCH_DIR", "/tmp/editor-frame")
    os.makedirs(folder, exist_ok=True)
    cpus = {int(c) for c in os.environ.get("EDITOR_FRAME_CPUS", "6,7").split(",")}
    blocks = int(os.environ.get("EDITOR_FRAME_BLOCKS", "8"))
    rounds = int(os.environ.get("EDITOR_FRAME_KEYS", "15"))
    idle = float(os.environ.get("EDITOR_FRAME_IDLE", "30"))
    # The probe beside this script's build (which prints every press), whatever builds are compared.
    probe = os.environ.get("EDITOR_FRAME_PROBE",
                           os.path.join(HERE, "..", "..", "build", "bench", "TessaroKeyToFrame"))
    cases = os.environ.get("EDITOR_FRAME_CASES", "0:800x600,100:800x600,100:1920x1080")
    for case in cases.split(","):
        mb, size = case.split(":")
        mb = int(mb)
        width, height = (int(v) for v in size.split("x"))
        figures = [[] for _ in programs]
        cpu = [[] for _ in programs]
        loads = []
        for block in range(blocks):
            for i, program in enumerate(programs):
                name = "%d-%dx%d-%d" % (mb, width, height, i)
                subprocess.run(["rm", "-rf", os.path.join(folder, name), os.path.join(folder, name) + ".state"])
                e = start(program, folder, mb, width, height, cpus, name)
                try:
                    e.settle(0.5)
                    figures[i] += samples(probe, e, rounds)
                    if idle > 0 and block == 0:
                        c0 = eb.cpu_seconds(e.proc.pid)
                        time.sleep(idle)
                        cpu[i].append((eb.cpu_seconds(e.proc.pid) - c0) * 100 / idle)
                finally:
                    e.kill()
                loads.append(os.getloadavg()[0])
        for i, program in enumerate(programs):
            v = sorted(figures[i])
            print("%3d MB %4dx%-4d %s: key to frame over %d presses: median %.2f ms, p90 %.2f ms, max %.2f ms%s" % (
                mb, width, height, program, len(v), statistics.median(v), v[int(0.9 * (len(v) - 1) + 0.5)], v[-1],
                ", idle CPU %.2f %%" % cpu[i][0] if cpu[i] else ""))
        print("    load during the case: %.2f to %.2f" % (min(loads), max(loads)))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
