#!/usr/bin/env python3
"""Figures of the recovery journal, run by hand under a virtual X server:

    tests/with-display.sh python3 bench/editor/journal_bench.py build/Tessaro/Tessaro [work folder]

- kills: for a text of a few lines, a 10 MB and a 100 MB document (JOURNAL_BENCH_MB, default
  "0,10,100"; 0 is the few lines), JOURNAL_BENCH_KILLS (default 20) kills -9 at a random moment
  1 to 4 s into steady typing (a key every 60 ms, about 16 a second). After each, the folder's
  base and journal are read with the independent readers of tests/Tessaro/reference: the text
  must be the original and an exact prefix of what was typed; the keys sent before the kill
  and not kept are the loss, in seconds of typing (worst and median per size);
- ends: SIGTERM sent to the editor with the 100 MB document typed into (JOURNAL_BENCH_END_MB),
  the journal holding the text: the time from the signal to the process's end, and the text
  the folder then gives;
- CPU: the editor's CPU time over about 60 s of the same typing into the 10 MB and the 100 MB
  document (JOURNAL_BENCH_CPU_MB, default "10,100"), recovery on and with "recovery = 0", and
  the journal's bytes and records per second meanwhile."""

import os
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "Tessaro", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "Tessaro", "reference"))
sys.path.insert(0, HERE)
from editor_driver import Editor  # noqa: E402
# editor_bench loads the document reader under its module name, which the journal reader imports.
from editor_bench import cpu_seconds, make_text, open_document, reference, wait_line  # noqa: E402
import journal_reference as journal  # noqa: E402

PASSWORD = "bench password"
# xdotool's delay for about 16 keys a second; the interval it really keeps is measured.
DELAY_MS = 120
TYPED = "steady typing into the text goes on " * 60


def copies(state):
    where = os.path.join(state, "tessaro")
    return sorted(os.path.join(where, n) for n in os.listdir(where) if n.endswith(".tess"))


def recovered(copy):
    """The text a start gives from a copy, and the journal's path, bytes and records."""
    data = open(copy, "rb").read()
    text = reference.read(PASSWORD.encode(), data)
    keys = journal.Keys(PASSWORD.encode(), data[:85])
    path = copy[:-len(".tess")] + "." + keys.identity[:8].hex() + ".tesj"
    records = []
    if os.path.exists(path):
        records, _ = journal.read_journal(open(path, "rb").read(), keys)
        text = journal.replay(text, records)
    size = os.path.getsize(path) if os.path.exists(path) else 0
    return text, size, len(records)


def document(work, mb):
    """A document of mb MB (0: a few lines) written by the independent writer, and its text."""
    text = ("a text\nof a few\nlines\n" if mb == 0 else make_text(mb * 1000 * 1000, mb) + "\n").encode()
    path = os.path.join(work, "doc-%d.tess" % mb)
    if not os.path.exists(path):
        with open(path + ".part", "wb") as f:
            f.write(reference.write(PASSWORD.encode(), text, 3))
        os.rename(path + ".part", path)
    return path, text


def start(program, work, doc, config=None):
    shutil.rmtree(work, ignore_errors=True)
    # And the copies an earlier run left beside it.
    shutil.rmtree(work + ".state", ignore_errors=True)
    os.makedirs(work)
    os.link(doc, os.path.join(work, "doc.tess"))
    e = Editor(program, work, config=config)
    e.set_password(PASSWORD)
    open_document(e, "doc")
    wait_line(e, "Opened ", 1)
    e.key("ctrl+End")
    return e


def key_interval():
    """Seconds between the keys of xdotool typing with DELAY_MS, measured."""
    n = 40
    t = time.time()
    subprocess.run(["xdotool", "type", "--delay", str(DELAY_MS), "x" * n])
    return (time.time() - t) / n


def kills(program, work, mb, count):
    doc, original = document(work, mb)
    interval = key_interval()
    rng = random.Random(mb)
    losses = []
    for i in range(count):
        e = start(program, os.path.join(work, "kill-%d-%d" % (mb, i)), doc)
        try:
            typer = subprocess.Popen(["xdotool", "type", "--delay", str(DELAY_MS), TYPED])
            began = time.time()
            time.sleep(rng.uniform(1.0, 4.0))
            e.proc.kill()
            e.proc.wait()
            sent = int((time.time() - began) / interval)
            typer.kill()
            typer.wait()
            # A key xdotool left down goes up before the next editor starts.
            subprocess.run(["xdotool", "keyup", "space"] + list(set(TYPED.replace(" ", ""))))
            [copy] = copies(e.state_home)
            text, _, _ = recovered(copy)
            if not text.startswith(original) or not TYPED.startswith(text[len(original):].decode()):
                print("%3d MB kill %d: NOT a prefix: %r" % (mb, i, text[len(original):][-60:]))
                losses.append(float("inf"))
                continue
            kept = len(text) - len(original)
            losses.append(max(0, sent - kept) * interval)
            if os.environ.get("JOURNAL_BENCH_VERBOSE"):
                print("    kill %d: %d keys sent by then, %d kept" % (i, sent, kept))
        finally:
            e.kill()
    losses.sort()
    print("%3d MB kill -9 while typing a key every %.0f ms, %d kills: loss median %.2f s, worst %.2f s "
          "(keys sent, not kept)" % (mb, interval * 1000, count, losses[len(losses) // 2], losses[-1]))
    sys.stdout.flush()


def cpu(program, work, mb):
    doc, _ = document(work, mb)
    for config in (None, "recovery = 0\n"):
        e = start(program, os.path.join(work, "cpu-%d-%s" % (mb, "off" if config else "on")), doc, config)
        try:
            time.sleep(1.0)
            c0 = cpu_seconds(e.proc.pid)
            t0 = time.time()
            typer = subprocess.Popen(["xdotool", "type", "--delay", str(DELAY_MS), TYPED[:1000]])
            typer.wait()
            c1 = cpu_seconds(e.proc.pid)
            t1 = time.time()
            line = "%3d MB typing %.0f s, recovery %s: editor CPU %.2f s (%.1f ms a key)" % (
                mb, t1 - t0, "off" if config else "on", c1 - c0, (c1 - c0))
            if not config:
                time.sleep(0.5)
                [copy] = copies(e.state_home)
                _, size, records = recovered(copy)
                line += "; journal %d bytes, %d records: %.0f bytes and %.1f records a second; bases %d" % (
                    size, records, size / (t1 - t0), records / (t1 - t0), e.count("Recovery copy written"))
            print(line)
            sys.stdout.flush()
        finally:
            e.kill()


def ends(program, work, mb):
    doc, original = document(work, mb)
    for round_ in range(3):
        e = start(program, os.path.join(work, "end-%d-%d" % (mb, round_)), doc)
        try:
            e.type("last words")
            wait_line(e, "Recovery copy written", 1)
            e.type(" and more")
            t = time.time()
            e.proc.send_signal(15)
            e.proc.wait()
            took = time.time() - t
            [copy] = copies(e.state_home)
            text, _, _ = recovered(copy)
            print("%3d MB SIGTERM right after typing: ended in %.2f s, the folder gives %s" % (
                mb, took, "the text typed" if text == original + b"last words and more" else "ANOTHER text"))
            sys.stdout.flush()
        finally:
            e.kill()


def main():
    program = os.path.abspath(sys.argv[1])
    work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "/tmp/journal-bench")
    os.makedirs(work, exist_ok=True)
    count = int(os.environ.get("JOURNAL_BENCH_KILLS", "20"))
    for mb in [int(x) for x in os.environ.get("JOURNAL_BENCH_MB", "0,10,100").split(",") if x]:
        kills(program, work, mb, count)
    for mb in [int(x) for x in os.environ.get("JOURNAL_BENCH_END_MB", "100").split(",") if x]:
        ends(program, work, mb)
    for mb in [int(x) for x in os.environ.get("JOURNAL_BENCH_CPU_MB", "10,100").split(",") if x]:
        cpu(program, work, mb)


if __name__ == "__main__":
    main()
