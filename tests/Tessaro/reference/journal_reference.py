#!/usr/bin/env python3
"""An independent reader and writer of the recovery journal (docs/FORMAT.md, "Recovery
journal"), checked against the program's in both directions.

    journal_reference.py <DocumentTool> <work folder>

The program writes a base and a journal of steps of every kind; this reader checks the
journal's header, derives the journal's keys from its nonce, verifies every record's tag,
decrypts and decodes its steps, compares them with the steps given, applies them to the
base's text (read by document_reference.py) and compares the result with the text the steps
were written to give, as the program's own replay of the journal on its base must give it
too. A second journal the program writes for the same base has a nonce of its own and shares
no keystream with the first. Then this writer seals records for a base of the program's, and
the program reads them back, whole, torn, damaged, under another password and under an
altered nonce. AES comes from the `cryptography` package; SHA-512 with the program's final
block and HMAC over it are implemented here. Prints 'N passed, N failed' and exits non-zero
on a failure."""

import os
import struct
import subprocess
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import document_reference as doc  # noqa: E402

MAGIC = b"tesj"
VERSION = 1
NONCE = 16
HEADER = 4 + 1 + 32 + NONCE + 32
MAX_RECORD = 0x7FFFFFFF - 8 - 32
REPLACE, MOVE, PERMUTE, EXPAND, COLLAPSE, LINE_END, ENCODING = range(1, 8)
NAMES = {REPLACE: "replace", MOVE: "move", PERMUTE: "permute", EXPAND: "expand", COLLAPSE: "collapse",
         LINE_END: "lineend", ENCODING: "encoding"}
KINDS = {v: k for k, v in NAMES.items()}

# ---------------------------------------------------------------------------------------
# Keys


def hmac(key, message):
    if len(key) > 128:
        key = doc.sha512(key)
    key = key + bytes(128 - len(key))
    inner = doc.sha512(bytes(b ^ 0x36 for b in key) + message)
    return doc.sha512(bytes(b ^ 0x5C for b in key) + inner)


class Keys:
    """The base's key K and identity; journal(nonce) gives the keys of one journal."""

    def __init__(self, password, base_header):
        if base_header[:4] != b"tess" or base_header[4] != 3:
            raise ValueError("base header")
        salt1 = doc.HeaderStream().apply(base_header[5:69])
        self.base_key = doc.derive(password, doc.sha512(doc.salted(password, salt1)))
        self.identity = doc.sha512(bytes(base_header[:85]))[:32]

    def journal(self, nonce):
        return JournalKeys(self, nonce)


class JournalKeys:
    def __init__(self, keys, nonce):
        if len(nonce) != NONCE:
            raise ValueError("nonce")
        k = keys.base_key
        self.identity, self.nonce = keys.identity, bytes(nonce)
        self.encryption = doc.sha512(k + b"tessaro journal encryption" + self.nonce)[:32]
        self.authentication = doc.sha512(k + b"tessaro journal authentication" + self.nonce)
        self.check = hmac(self.authentication, b"tessaro journal check" + self.identity + self.nonce)[:32]

    def header(self):
        return MAGIC + bytes([VERSION]) + self.identity + self.nonce + self.check

    def cipher(self, sequence, data):
        ctr = Cipher(algorithms.AES(self.encryption), modes.CTR((sequence << 64).to_bytes(16, "big"))).encryptor()
        return ctr.update(data) + ctr.finalize()

    def tag(self, sequence, ciphertext):
        return hmac(self.authentication, self.identity + struct.pack("<QI", sequence, len(ciphertext)) + ciphertext)[:32]


# ---------------------------------------------------------------------------------------
# Steps: (caret line, caret char, [edit]); an edit is a tuple led by its kind's name.


class Malformed(Exception):
    pass


class Bytes:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        if n < 0 or self.at + n > len(self.data):
            raise Malformed("cut short")
        piece = self.data[self.at:self.at + n]
        self.at += n
        return piece

    def u8(self):
        return self.take(1)[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def texts(self):
        return [self.take(self.u32()) for _ in range(self.u32())]

    def left(self):
        return len(self.data) - self.at


def check_edit(e):
    """The rules FORMAT.md gives for an edit, whatever the text."""
    no_breaks = all(b"\r" not in t and b"\n" not in t for t in e[-1]) if e[0] in ("replace", "expand", "collapse") else True
    if e[0] == "replace":
        _, line, byte, last_line, last_byte, texts = e
        ok = min(line, byte, last_line, last_byte) >= 0 and (line, byte) <= (last_line, last_byte)
    elif e[0] == "move":
        _, line, count, delta = e
        ok = delta in (1, -1) and count >= 1 and line >= (1 if delta < 0 else 0) and line + count + 1 <= 0x7FFFFFFF
    elif e[0] == "permute":
        _, line, order = e
        ok = line >= 0 and len(order) > 0 and sorted(order) == list(range(len(order))) and line + len(order) <= 0x7FFFFFFF
    elif e[0] in ("expand", "collapse"):
        _, splits, texts = e
        ok, following = len(splits) > 0, 0
        for line, count in splits:
            ok = ok and line >= following and count >= 1
            following = line + (count if e[0] == "collapse" else 1)
        ok = ok and len(texts) == (sum(c for _, c in splits) if e[0] == "expand" else len(splits))
    elif e[0] == "lineend":
        ok = 0 <= e[1] <= 2
    else:
        ok = 0 <= e[1] <= 5
    if not (ok and no_breaks):
        raise Malformed("edit " + repr(e))


def decode_record(plaintext):
    if len(plaintext) < 8 + 12:
        raise Malformed("short")
    b = Bytes(plaintext)
    time = struct.unpack("<q", b.take(8))[0]
    steps = []
    while b.left() > 0:
        caret_line, caret_ch, count = b.i32(), b.i32(), b.u32()
        if caret_line < 0 or caret_ch < 0:
            raise Malformed("caret")
        edits = []
        for _ in range(count):
            kind = b.u8()
            if kind == REPLACE:
                e = ("replace", b.i32(), b.i32(), b.i32(), b.i32(), b.texts())
            elif kind == MOVE:
                e = ("move", b.i32(), b.i32(), b.i32())
            elif kind == PERMUTE:
                line = b.i32()
                e = ("permute", line, [b.i32() for _ in range(b.u32())])
            elif kind in (EXPAND, COLLAPSE):
                splits = [(b.i32(), b.i32()) for _ in range(b.u32())]
                e = (NAMES[kind], splits, b.texts())
            elif kind in (LINE_END, ENCODING):
                e = (NAMES[kind], b.u32())
            else:
                raise Malformed("kind %d" % kind)
            check_edit(e)
            edits.append(e)
        steps.append((caret_line, caret_ch, edits))
    return time, steps


def encode_record(time, steps):
    out = bytearray(struct.pack("<q", time))

    def texts(ts):
        out.extend(struct.pack("<I", len(ts)))
        for t in ts:
            out.extend(struct.pack("<I", len(t)) + t)

    for caret_line, caret_ch, edits in steps:
        out += struct.pack("<iiI", caret_line, caret_ch, len(edits))
        for e in edits:
            out.append(KINDS[e[0]])
            if e[0] == "replace":
                out += struct.pack("<iiii", *e[1:5])
                texts(e[5])
            elif e[0] == "move":
                out += struct.pack("<iii", *e[1:4])
            elif e[0] == "permute":
                out += struct.pack("<iI", e[1], len(e[2])) + b"".join(struct.pack("<i", v) for v in e[2])
            elif e[0] in ("expand", "collapse"):
                out += struct.pack("<I", len(e[1])) + b"".join(struct.pack("<ii", *s) for s in e[1])
                texts(e[2])
            else:
                out += struct.pack("<I", e[1])
    return bytes(out)


# ---------------------------------------------------------------------------------------
# The journal


def read_journal(data, keys):
    """The records (time, steps) before the first bad one, and why reading stopped; keys are
    the base's (Keys), the journal's come from its nonce."""
    if len(data) == 0:
        return [], "no-header"
    head = bytes([*MAGIC, VERSION])
    if data[:min(5, len(data))] != head[:min(5, len(data))]:
        return [], "foreign-header"
    if len(data) < HEADER:
        return [], "short-header"
    if data[5:37] != keys.identity:
        return [], "other-base"
    keys = keys.journal(data[37:37 + NONCE])
    if data[37 + NONCE:HEADER] != keys.check:
        return [], "other-password"
    records, at, sequence = [], HEADER, 0
    while True:
        if at == len(data):
            return records, "clean"
        if len(data) - at < 8:
            return records, "torn"
        n, complement = struct.unpack("<II", data[at:at + 8])
        if complement != n ^ 0xFFFFFFFF or n < 20 or n > MAX_RECORD:
            return records, "torn" if not any(data[at:]) else "damaged"
        if len(data) - at - 8 < n + 32:
            return records, "torn"
        ciphertext, tag = data[at + 8:at + 8 + n], data[at + 8 + n:at + 8 + n + 32]
        if keys.tag(sequence, ciphertext) != tag:
            return records, "damaged"
        try:
            records.append(decode_record(keys.cipher(sequence, ciphertext)))
        except Malformed:
            return records, "damaged"
        at += 8 + n + 32
        sequence += 1


def write_journal(keys, records, nonce=None):
    """A journal of the base of keys (Keys) under nonce, drawn anew when none is given."""
    keys = keys.journal(os.urandom(NONCE) if nonce is None else nonce)
    out = bytearray(keys.header())
    for sequence, (time, steps) in enumerate(records):
        ciphertext = keys.cipher(sequence, encode_record(time, steps))
        out += struct.pack("<II", len(ciphertext), len(ciphertext) ^ 0xFFFFFFFF) + ciphertext
        out += keys.tag(sequence, ciphertext)
    return bytes(out)


# ---------------------------------------------------------------------------------------
# Replay on the text's lines (Text/TextEdit.h, as FORMAT.md states it)


def split_lines(text):
    lines, counts, at, start = [], {b"\n": 0, b"\r\n": 0, b"\r": 0}, 0, 0
    while at < len(text):
        if text[at:at + 2] == b"\r\n":
            lines.append(text[start:at])
            counts[b"\r\n"] += 1
            at += 2
            start = at
        elif text[at:at + 1] in (b"\n", b"\r"):
            lines.append(text[start:at])
            counts[text[at:at + 1]] += 1
            at += 1
            start = at
        else:
            at += 1
    lines.append(text[start:])
    # The most frequent line end; ties go to LF, then CR LF.
    mode = max([(counts[b"\n"], 2, 0), (counts[b"\r\n"], 1, 1), (counts[b"\r"], 0, 2)])[2]
    return lines, mode


def apply(lines, mode, edit):
    kind = edit[0]
    if kind == "replace":
        _, line, byte, last_line, last_byte, texts = edit
        before, after = lines[line][:byte], lines[last_line][last_byte:]
        if not texts:
            middle = [before + after]
        elif len(texts) == 1:
            middle = [before + texts[0] + after]
        else:
            middle = [before + texts[0]] + texts[1:-1] + [texts[-1] + after]
        lines[line:last_line + 1] = middle
    elif kind == "move":
        _, line, count, delta = edit
        block = lines[line:line + count]
        if delta > 0:
            lines[line:line + count + 1] = [lines[line + count]] + block
        else:
            lines[line - 1:line + count] = block + [lines[line - 1]]
    elif kind == "permute":
        _, line, order = edit
        old = lines[line:line + len(order)]
        lines[line:line + len(order)] = [old[i] for i in order]
    elif kind == "expand":
        _, splits, texts = edit
        by_line, taken = dict(splits), iter(texts)
        lines[:] = [t for i, old in enumerate(lines)
                    for t in ([next(taken) for _ in range(by_line[i])] if i in by_line else [old])]
    elif kind == "collapse":
        _, splits, texts = edit
        for (line, count), text in reversed(list(zip(splits, texts))):
            lines[line:line + count] = [text]
    elif kind == "lineend":
        mode = edit[1]
    return lines, mode


def replay(base_text, records):
    lines, mode = split_lines(base_text)
    for _, steps in records:
        for _, _, edits in steps:
            for e in edits:
                lines, mode = apply(lines, mode, e)
    return [b"\n", b"\r\n", b"\r"][mode].join(lines)


# ---------------------------------------------------------------------------------------
# Steps files (DocumentTool's)


def word(text):
    return "x" + text.hex()


def steps_file(records):
    out = []
    for time, steps in records:
        out.append("record %d" % time)
        for caret_line, caret_ch, edits in steps:
            out.append("step %d %d" % (caret_line, caret_ch))
            for e in edits:
                if e[0] == "replace":
                    out.append(" ".join(["replace"] + [str(v) for v in e[1:5]] + [word(t) for t in e[5]]))
                elif e[0] == "move":
                    out.append("move %d %d %d" % e[1:4])
                elif e[0] == "permute":
                    out.append(" ".join(["permute", str(e[1])] + [str(v) for v in e[2]]))
                elif e[0] in ("expand", "collapse"):
                    out.append(" ".join([e[0], str(len(e[1]))] + ["%d %d" % s for s in e[1]] + [word(t) for t in e[2]]))
                else:
                    out.append("%s %d" % e)
    return "\n".join(out) + "\n"


def parse_steps_file(text):
    records, stop = [], None
    for line in text.splitlines():
        w = line.split()
        if not w:
            continue
        if w[0] == "record":
            records.append((int(w[1]), []))
        elif w[0] == "step":
            records[-1][1].append((int(w[1]), int(w[2]), []))
        elif w[0] == "stop":
            stop = w[1]
        else:
            edits = records[-1][1][-1][2]
            texts = lambda ws: [bytes.fromhex(x[1:]) for x in ws]  # noqa: E731
            if w[0] == "replace":
                edits.append(("replace", *map(int, w[1:5]), texts(w[5:])))
            elif w[0] == "move":
                edits.append(("move", *map(int, w[1:4])))
            elif w[0] == "permute":
                edits.append(("permute", int(w[1]), [int(v) for v in w[2:]]))
            elif w[0] in ("expand", "collapse"):
                n = int(w[1])
                splits = [(int(w[2 + 2 * i]), int(w[3 + 2 * i])) for i in range(n)]
                edits.append((w[0], splits, texts(w[2 + 2 * n:])))
            else:
                edits.append((w[0], int(w[1])))
    return records, stop


# ---------------------------------------------------------------------------------------
# Checks against the program

BASE_TEXT = b"alpha\nbeta\ngamma\ndelta\nepsilon\n"
RECORDS = [
    (1700000000000, [(0, 9, [("replace", 0, 5, 0, 5, [b" one"])])]),
    (1700000000250, [(1, 0, [("replace", 1, 0, 2, 2, [b"B", b"", b"G"])]),
                     (2, 0, [("move", 3, 2, -1)])]),
    (1700000000500, [(0, 0, [("permute", 0, [1, 0, 2])]),
                     (4, 5, [("expand", [(1, 2), (3, 1)], [b"alpha", b"one", b"DELTA"]),
                             ("collapse", [(1, 2)], [b"alpha+one"])])]),
    (1700000001000, [(0, 0, [("lineend", 1), ("encoding", 2)]),
                     (5, 7, [("replace", 5, 7, 6, 0, [])]),
                     (4, 7, [("replace", 4, 0, 4, 0, [b"\xff\x00bytes"]), ("replace", 0, 1, 0, 1, ["\u00e4".encode()])])]),
    (-1, [(0, 0, [])]),
]
# The text the records above give, worked out by hand from the edits' meaning.
EXPECTED_TEXT = b"B\xc3\xa4\r\nalpha+one\r\nGmma\r\nDELTA\r\n\xff\x00bytes\r\nepsilon"


def main():
    tool, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    passed = failed = 0

    def check(name, ok):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
            print("FAILED: " + name)

    def run(*args):
        return subprocess.run([tool] + list(args), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def path(name):
        return os.path.join(work, name)

    def write(name, data):
        with open(path(name), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)

    def read(name):
        with open(path(name), "rb") as f:
            return f.read()

    # The replay above, on the records of this script, gives the text worked out by hand.
    check("replay of the sample records", replay(BASE_TEXT, RECORDS) == EXPECTED_TEXT)
    # HMAC over the published digest where the two agree, the program's digest elsewhere.
    import hashlib
    import hmac as published
    check("hmac", hmac(b"k" * 64, b"m" * 100) == published.new(b"k" * 64, b"m" * 100, hashlib.sha512).digest())
    check("hmac own final block", hmac(b"k" * 64, b"m" * 115) != published.new(b"k" * 64, b"m" * 115, hashlib.sha512).digest())

    password = "journal \u00e4"
    pw = password.encode("utf-8")

    # The program writes base and journal; this reader reads them.
    write("base.txt", BASE_TEXT)
    write("steps.txt", steps_file(RECORDS))
    status = run("journal-write", password, path("base.txt"), path("base.tess"), path("steps.txt"), path("journal"))
    check("program writes a base and its journal", status == 0)
    if status != 0:
        print("%d passed, %d failed" % (passed, failed))
        return 1
    base = read("base.tess")
    journal = read("journal")
    keys = Keys(pw, base)
    nonce = journal[37:37 + NONCE]
    check("journal header", journal[:HEADER] == b"tesj\x01" + keys.identity + nonce + keys.journal(nonce).check)
    records, stop = read_journal(journal, keys)
    check("reference reads the program's journal", stop == "clean" and records == RECORDS)
    base_text = doc.read(pw, base)
    check("reference reads the program's base", base_text == BASE_TEXT)
    check("program's journal replayed on its base", replay(base_text, records) == EXPECTED_TEXT)
    check("no text in the journal", all(t not in journal for t in (b"alpha+one", b"DELTA", b"bytes")))
    # Cut inside the last record, the reader keeps the records before it.
    records, stop = read_journal(journal[:-5], keys)
    check("reference stops at a torn tail", stop == "torn" and records == RECORDS[:-1])
    # The program reads its own journal back as this script gave it, and its replay on the
    # base (TextDocument::ApplyEdits) gives the same text.
    status = run("journal-read", password, path("base.tess"), path("journal"), path("read.txt"), path("replayed.txt"))
    got, stop = parse_steps_file(read("read.txt").decode()) if status == 0 else (None, None)
    check("program reads its journal", stop == "clean" and got == RECORDS)
    check("program's replay gives the same text", status == 0 and read("replayed.txt") == EXPECTED_TEXT)

    # A second journal of the same base (a document opened again): a nonce of its own, so
    # keys of its own. No keystream block of one serves the other, and its records do not
    # verify under the first one's header.
    status = run("journal-write-for", password, path("base.tess"), path("steps.txt"), path("journal 2"))
    second = read("journal 2") if status == 0 else b""
    check("program writes a second journal of the base", status == 0 and second[:37] == journal[:37])
    check("second journal's nonce differs", second[37:37 + NONCE] != nonce)
    check("reference reads the program's second journal", read_journal(second, keys) == (RECORDS, "clean"))

    def keystream_blocks(data):
        blocks, at = [], HEADER
        for time, steps in RECORDS:
            plain = encode_record(time, steps)
            cipher = data[at + 8:at + 8 + len(plain)]
            blocks += [bytes(a ^ b for a, b in zip(cipher[i:i + 16], plain[i:i + 16]))
                       for i in range(0, len(plain) - 15, 16)]
            at += 8 + len(plain) + 32
        return blocks

    blocks = keystream_blocks(journal) + keystream_blocks(second)
    check("the two journals share no keystream block", len(set(blocks)) == len(blocks) and len(blocks) > 10)
    swapped = journal[:HEADER] + second[HEADER:]
    write("swapped", swapped)
    status = run("journal-read", password, path("base.tess"), path("swapped"), path("swapped.txt"))
    got, stop = parse_steps_file(read("swapped.txt").decode()) if status == 0 else (None, None)
    check("program: a journal's records under another journal's header", stop == "damaged" and got == [])
    check("reference: a journal's records under another journal's header",
          read_journal(swapped, keys) == ([], "damaged"))

    # This writer seals records for the program's base; the program reads them.
    check("reference writes the program's bytes", write_journal(keys, RECORDS, nonce) == journal)
    check("reference writes the program's second journal",
          write_journal(keys, RECORDS, second[37:37 + NONCE]) == second)
    ours = write_journal(keys, RECORDS)
    check("reference draws a nonce of its own", ours[37:37 + NONCE] not in (nonce, second[37:37 + NONCE]))
    other = [(7, [(1, 1, [("move", 0, 1, 1), ("permute", 2, [2, 0, 1])])]), (8, [(0, 0, [("encoding", 5)])])]
    ours = write_journal(keys, RECORDS[:3] + other)
    expected = RECORDS[:3] + other
    n3 = len(ours) - len(write_journal(keys, RECORDS[:3] + other[:1]))
    cases = [
        ("whole", ours, password, "clean", expected),
        ("torn", ours[:-n3 + 9], password, "torn", expected[:-1]),
        ("zeros after", ours + bytes(11), password, "torn", expected),
        ("tag flipped", ours[:-1] + bytes([ours[-1] ^ 1]), password, "damaged", expected[:-1]),
        ("another password", ours, password + "!", "other-password", []),
        ("nonce flipped", ours[:40] + bytes([ours[40] ^ 1]) + ours[41:], password, "other-password", []),
        ("check flipped", ours[:HEADER - 1] + bytes([ours[HEADER - 1] ^ 1]) + ours[HEADER:], password,
         "other-password", []),
        ("another journal's header", write_journal(keys, [])[:HEADER] + ours[HEADER:], password, "damaged", []),
        ("foreign", b"tess" + ours[4:], password, "foreign-header", []),
    ]
    for name, data, pw_used, want_stop, want in cases:
        write("ours", data)
        status = run("journal-read", pw_used, path("base.tess"), path("ours"), path("ours.txt"))
        got, stop = parse_steps_file(read("ours.txt").decode()) if status == 0 else (None, None)
        check("program reads the reference's journal: " + name, stop == want_stop and got == want)
        if pw_used == password:
            check("reference agrees: " + name, read_journal(data, keys) == (want, want_stop))

    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
