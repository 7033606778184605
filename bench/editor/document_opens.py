#!/usr/bin/env python3
"""Opens of one document file by the engine alone, each in a fresh process, beside the
command-line pipeline on the same processors, rounds interleaved:

    python3 bench/editor/document_opens.py build/bench/TessaroBench [other builds...]

The document is the one bench/editor/editor_opens.py makes (EDITOR_BENCH_LINES=1: a million
short lines, otherwise EDITOR_BENCH_MB megabytes of words, 100 by default), in
EDITOR_BENCH_DIR (/tmp/editor-opens). Every round runs the pipeline `openssl enc -d | gzip -d`
once and each build's BM_DocumentOpenFile/1 (the first open of a fresh process: every page it
takes is fresh) and /2 (the second, over the text of the first), pinned to EDITOR_BENCH_CPUS
("0,1"); EDITOR_BENCH_RUNS rounds (7). Medians, and each open against the pipeline's median.
No display is needed."""

import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from editor_opens import write_document, pipeline_open  # noqa: E402
from editor_bench import PASSWORD  # noqa: E402


def engine_open(bench, document, cpus, turn):
    env = dict(os.environ, TESSARO_BENCH_DOCUMENT=document, TESSARO_BENCH_PASSWORD=PASSWORD)
    out = subprocess.run(["taskset", "-c", cpus, bench, "--benchmark_filter=BM_DocumentOpenFile/%d/" % turn,
                          "--benchmark_format=json"], env=env, check=True, capture_output=True, text=True).stdout
    runs = json.loads(out)["benchmarks"]
    if not runs or runs[0].get("error_occurred"):
        raise RuntimeError("%s: the open failed" % bench)
    return runs[0]["real_time"] / 1000.0


def main():
    benches = [os.path.abspath(p) for p in sys.argv[1:]]
    work = os.path.abspath(os.environ.get("EDITOR_BENCH_DIR", "/tmp/editor-opens"))
    runs = int(os.environ.get("EDITOR_BENCH_RUNS", "7"))
    mb = int(os.environ.get("EDITOR_BENCH_MB", "100"))
    cpus = os.environ.get("EDITOR_BENCH_CPUS", "0,1")
    lines = os.environ.get("EDITOR_BENCH_LINES", "0") == "1"
    folder = os.path.join(work, "lines" if lines else "%dmb" % mb)
    os.makedirs(folder, exist_ok=True)
    document = os.path.join(folder, "big.tess")
    text_path = os.path.join(folder, "big.txt")
    if not (os.path.exists(document) and os.path.exists(text_path)):
        text_path = write_document(folder, mb, lines)
    pipes = []
    got = {(b, t): [] for b in benches for t in (1, 2)}
    for _ in range(runs):
        pipes.append(pipeline_open(text_path, folder, cpus))
        for bench in benches:
            for turn in (1, 2):
                got[(bench, turn)].append(engine_open(bench, document, cpus, turn))
    peer = statistics.median(pipes)
    print("%s on processors %s, %d rounds; pipeline open %.3f s (median; %.3f-%.3f)"
          % ("a million short lines" if lines else "%d MB" % mb, cpus, runs, peer, min(pipes), max(pipes)))
    for bench in benches:
        print("  %s" % bench)
        for turn in (1, 2):
            t = got[(bench, turn)]
            print("    open %d: %.3f s (%.2fx the pipeline; %s)" % (
                turn, statistics.median(t), statistics.median(t) / peer, " ".join("%.2fx" % (x / peer) for x in t)))


if __name__ == "__main__":
    main()
