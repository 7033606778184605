#!/usr/bin/env python3
"""Repeated opens of one large document in the editor program, run by hand under a virtual
X server:

    tests/with-display.sh python3 bench/editor/editor_opens.py build/Tessaro/Tessaro [other builds...]

Each build's editor is pinned to the processors EDITOR_BENCH_CPUS names (default "0,1"; all
its threads, before the first open) and opens a document of EDITOR_BENCH_MB megabytes
(default 100) EDITOR_BENCH_OPENS times (default 10), the first into the empty editor and each
later one over the document the last one opened, EDITOR_BENCH_PAUSE seconds apart (default
1). For every open: its seconds to the editor's "Opened" line, the page faults the process
took meanwhile (minor faults of all its threads: fresh pages, or pages brought back) and the
peak resident memory over it (VmHWM, started again before each open). The command-line
pipeline `openssl enc -d | gzip -d` of the same text runs on the same processors before
every editor's run and its median is the peer. EDITOR_BENCH_RUNS editors each (default 2),
builds interleaved; EDITOR_BENCH_PERF=file records the editor's profile over its opens
(perf record -g); EDITOR_BENCH_LINES=1 makes the text a million lines of about 100
highly compressible bytes instead of random words. The work folder is EDITOR_BENCH_DIR,
/tmp/editor-opens by default."""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import editor_bench as eb  # noqa: E402
from editor_bench import Editor, reference, PASSWORD  # noqa: E402
from editor_memory import status_kb, reset_peak, open_document  # noqa: E402


def minor_faults(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])


def short_lines(count):
    """count lines of about 100 bytes that differ little from each other."""
    return "".join("%08d: the quick brown fox jumps over the lazy dog, line after line after line.%10d\n"
                   % (i, i * 7) for i in range(count))


def write_document(folder, mb, lines):
    text = short_lines(1000000) if lines else eb.make_text(mb * 1000 * 1000, mb)
    text_path = os.path.join(folder, "big.txt")
    with open(text_path, "w") as f:
        f.write(text)
    with open(os.path.join(folder, "big.tess"), "wb") as f:
        f.write(reference.write(PASSWORD.encode(), text.encode(), 3))
    return text_path


def pipeline_open(text_path, folder, cpus):
    enc = os.path.join(folder, "pipe.enc")
    args = "-aes-256-cbc -pbkdf2 -iter 50000 -md sha512 -pass pass:bench"
    if not os.path.exists(enc):
        subprocess.run("gzip -9 < %s | openssl enc %s -out %s" % (text_path, args, enc), shell=True, check=True)
    t = time.time()
    subprocess.run("taskset -c %s sh -c 'openssl enc -d %s -in %s | gzip -d > /dev/null'" % (cpus, args, enc),
                   shell=True, check=True)
    return time.time() - t


def run_editor(program, folder, cpus, opens, pause):
    e = Editor(program, folder, config="recovery = 0\n")
    eb.wait_line(e, "First frame drawn", 1)
    subprocess.run(["taskset", "-a", "-p", "-c", cpus, str(e.proc.pid)], stdout=subprocess.DEVNULL, check=True)
    e.set_password(PASSWORD)
    e.settle(0.5)
    perf = None
    if os.environ.get("EDITOR_BENCH_PERF"):
        perf = subprocess.Popen(["perf", "record", "-F", "1999", "-g", "-o", os.environ["EDITOR_BENCH_PERF"],
                                 "-p", str(e.proc.pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
    rows = []
    for turn in range(1, opens + 1):
        reset_peak(e)
        faults = minor_faults(e.proc.pid)
        seconds = open_document(e, "big", turn)
        e.settle(0.3)
        rows.append((seconds, minor_faults(e.proc.pid) - faults, status_kb(e.proc.pid, "VmHWM") / 1024))
        time.sleep(pause)
    if perf:
        perf.send_signal(2)
        perf.wait()
    e.kill()
    return rows


def main():
    programs = [os.path.abspath(p) for p in sys.argv[1:]]
    work = os.path.abspath(os.environ.get("EDITOR_BENCH_DIR", "/tmp/editor-opens"))
    runs = int(os.environ.get("EDITOR_BENCH_RUNS", "2"))
    mb = int(os.environ.get("EDITOR_BENCH_MB", "100"))
    opens = int(os.environ.get("EDITOR_BENCH_OPENS", "10"))
    pause = float(os.environ.get("EDITOR_BENCH_PAUSE", "1"))
    cpus = os.environ.get("EDITOR_BENCH_CPUS", "0,1")
    lines = os.environ.get("EDITOR_BENCH_LINES", "0") == "1"
    folder = os.path.join(work, "lines" if lines else "%dmb" % mb)
    os.makedirs(folder, exist_ok=True)
    text_path = write_document(folder, mb, lines)
    pipes = []
    results = {p: [] for p in programs}
    for run in range(runs):
        for program in programs:
            pipes.append(pipeline_open(text_path, folder, cpus))
            results[program].append(run_editor(program, folder, cpus, opens, pause))
    peer = statistics.median(pipes)
    print("%s on processors %s, %d opens %.1f s apart; pipeline open %.3f s (median of %d)"
          % ("a million short lines" if lines else "%d MB" % mb, cpus, opens, pause, peer, len(pipes)))
    for program in programs:
        print("  %s" % program)
        for turn in range(opens):
            got = [r[turn] for r in results[program]]
            print("    open %2d: %.3f s (%.2fx the pipeline; %s), faults %s, peak %s MiB"
                  % (turn + 1, statistics.median(g[0] for g in got), statistics.median(g[0] for g in got) / peer,
                     " ".join("%.2fx" % (g[0] / peer) for g in got), " ".join(str(g[1]) for g in got),
                     " ".join("%.0f" % g[2] for g in got)))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
