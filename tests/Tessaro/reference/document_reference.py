#!/usr/bin/env python3
"""An independent reader and writer of the encrypted document format (docs/FORMAT.md),
checked against the program's in both directions for every version.

    document_reference.py <DocumentTool> <work folder>

AES comes from the `cryptography` package; SHA-512 with the program's final block is
implemented here in pure Python. Prints 'N passed, N failed' and exits non-zero on a
failure."""

import concurrent.futures
import hashlib
import os
import struct
import subprocess
import sys
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

MAGIC = b"tess"
HEADER_KEY = bytes.fromhex("b451868eed09789246d11dd761890364fcaba7f9bf2928e7c64693f13419cce5")
HEADER_COUNTER = bytes.fromhex("9a615fe7c052952a1d1729fcdc25cbc5")
ROUNDS = 50000

# ---------------------------------------------------------------------------------------
# SHA-512 with the program's final block: up to 119 tail bytes, 0x80, zeros, and the
# 64-bit big-endian bit count in bytes 120-127.

_K = [
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
]
_H0 = [
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
]
_M = 0xFFFFFFFFFFFFFFFF


def _compress(h, block, K=tuple(_K), M=_M):
    w = list(struct.unpack(">16Q", block)) + [0] * 64
    for t in range(16, 80):
        x = w[t - 15]
        y = w[t - 2]
        w[t] = (w[t - 16] + w[t - 7]
                + (((x >> 1) | (x << 63)) ^ ((x >> 8) | (x << 56)) ^ (x >> 7))
                + (((y >> 19) | (y << 45)) ^ ((y >> 61) | (y << 3)) ^ (y >> 6))) & M
    a, b, c, d, e, f, g, hh = h
    for t in range(80):
        t1 = (hh + ((((e >> 14) | (e << 50)) ^ ((e >> 18) | (e << 46)) ^ ((e >> 41) | (e << 23))) & M)
              + (g ^ (e & (f ^ g))) + K[t] + w[t])
        t2 = ((((a >> 28) | (a << 36)) ^ ((a >> 34) | (a << 30)) ^ ((a >> 39) | (a << 25))) & M) \
            + ((a & b) | (c & (a | b)))
        hh = g
        g = f
        f = e
        e = (d + t1) & M
        d = c
        c = b
        b = a
        a = (t1 + t2) & M
    return [(h[0] + a) & M, (h[1] + b) & M, (h[2] + c) & M, (h[3] + d) & M,
            (h[4] + e) & M, (h[5] + f) & M, (h[6] + g) & M, (h[7] + hh) & M]


def sha512(data):
    # Only a final block of 112 to 119 bytes is padded otherwise than the published
    # standard pads it: every other length takes the library's digest, which is the same.
    if not 112 <= len(data) % 128 <= 119:
        return hashlib.sha512(data).digest()
    return sha512_own(data)


def sha512_own(data):
    h = list(_H0)
    whole = len(data) - len(data) % 128
    for i in range(0, whole, 128):
        h = _compress(h, data[i:i + 128])
    tail = data[whole:] + b"\x80"
    count = struct.pack(">Q", (len(data) * 8) & _M)
    if len(tail) <= 120:
        h = _compress(h, tail + bytes(120 - len(tail)) + count)
    else:
        h = _compress(h, tail + bytes(128 - len(tail)))
        h = _compress(h, bytes(120) + count)
    return struct.pack(">8Q", *h)


# ---------------------------------------------------------------------------------------
# The format


def salted(password, salt):
    out = bytearray(password)
    for b in salt:
        out += chr(b).encode("utf-8")
    return bytes(out)


def derive(password, key):
    prev = key
    for _ in range(ROUNDS):
        d = sha512(password + prev)
        key = bytes(x ^ y for x, y in zip(d, prev))
        prev = d
    return key


def keys(password, salt, version):
    k = sha512(salted(password, salt))
    return derive(password, k) if version == 3 else k


class HeaderStream:
    def __init__(self):
        self.enc = Cipher(algorithms.AES(HEADER_KEY), modes.ECB()).encryptor()
        self.block = 0

    def apply(self, data):
        out = bytearray()
        for i in range(0, len(data), 16):
            low = (struct.unpack("<I", HEADER_COUNTER[:4])[0] + self.block) & 0xFFFFFFFF
            stream = self.enc.update(struct.pack("<I", low) + HEADER_COUNTER[4:])
            out += bytes(x ^ y for x, y in zip(data[i:i + 16], stream))
            self.block += 1
        return bytes(out)


def deflate(text):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(text) + c.flush() + struct.pack(">I", zlib.adler32(text))


def inflate(data):
    d = zlib.decompressobj(-15)
    text = d.decompress(data)
    if not d.eof:
        raise ValueError("deflate stream ends early")
    if len(d.unused_data) < 4 or struct.unpack(">I", d.unused_data[:4])[0] != zlib.adler32(text):
        raise ValueError("checksum")
    return text


def write(password, text, version, salt1=None, salt2=None):
    salt1 = salt1 or os.urandom(64)
    salt2 = salt2 or os.urandom(64)
    iv1, iv2, r = os.urandom(16), os.urandom(16), os.urandom(32)
    hs = HeaderStream()
    if version >= 1:
        head = hs.apply(salt1) + hs.apply(iv1)
    else:
        head = salt1 + iv1
    z = deflate(text)
    # The two derivations are independent here: run them side by side.
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        key1, key2 = pool.map(keys, [password] * 2, [salt1, salt2], [version] * 2)
    if version >= 2:
        body = r[:16] + hs.apply(salt2) + hs.apply(iv2)
        pad = (16 - (len(body) + len(z)) % 16) % 16
        inner = z + r[16:16 + pad]
        ctr = Cipher(algorithms.AES(key2[:32]), modes.CTR(iv2)).encryptor()
        body += ctr.update(inner) + ctr.finalize()
    else:
        body = r[:16] + z
        body += bytes((16 - len(body) % 16) % 16)
    cbc = Cipher(algorithms.AES(key1[:32]), modes.CBC(iv1)).encryptor()
    return MAGIC + bytes([version]) + head + cbc.update(body) + cbc.finalize()


def read(password, doc):
    if len(doc) < 85 or doc[:4] != MAGIC or doc[4] > 3:
        raise ValueError("header")
    version = doc[4]
    if (len(doc) - 85) % 16:
        raise ValueError("partial block")
    hs = HeaderStream()
    salt1, iv1 = doc[5:69], doc[69:85]
    if version >= 1:
        salt1, iv1 = hs.apply(salt1), hs.apply(iv1)
    cbc = Cipher(algorithms.AES(keys(password, salt1, version)[:32]), modes.CBC(iv1)).decryptor()
    body = cbc.update(doc[85:]) + cbc.finalize()
    if version < 2:
        return inflate(body[16:])
    if len(body) < 96:
        raise ValueError("short body")
    salt2, iv2 = hs.apply(body[16:80]), hs.apply(body[80:96])
    ctr = Cipher(algorithms.AES(keys(password, salt2, version)[:32]), modes.CTR(iv2)).decryptor()
    return inflate(ctr.update(body[96:]) + ctr.finalize())


# ---------------------------------------------------------------------------------------
# Checks against the program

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

    # The digest itself on lengths around the final block, where only the tail sizes of
    # 112-119 differ from the published padding.
    for n in (0, 1, 111, 120, 127, 128, 239, 256):
        check("sha512 %d" % n, sha512_own(b"a" * n) == hashlib.sha512(b"a" * n).digest())
    check("sha512 own final block", sha512(b"a" * 115) != hashlib.sha512(b"a" * 115).digest())

    # A 50-byte password puts P || K at 114 bytes and, with ASCII salt bytes, S(P, salt)
    # too: both land in the final-block case of this digest alone.
    long_password = "p" * 25 + "\u00e9" * 12 + "q"
    texts = [b"", b"short text\n", "Gr\u00fc\u00dfe, \u65e5\u672c\u8a9e\r\nline two\n".encode("utf-8"),
             bytes(range(256)) * 4, (b"The quick brown fox " * 3000)]
    salts = [bytes([0, 0x7f, 0x80, 0xff] * 16), bytes(range(64)), None]

    # The reference writes, the program reads: every version, several texts and salts.
    for version in range(4):
        cases = [(texts[i % len(texts)], salts[i % len(salts)]) for i in range(len(texts))] if version < 3 \
            else [(texts[2], bytes(range(0x20, 0x60)))]
        password = long_password if version == 3 else "secret \u00e4"
        for i, (text, salt) in enumerate(cases):
            name = "v%d-%d" % (version, i)
            with open(path(name + ".tess"), "wb") as f:
                f.write(write(password.encode("utf-8"), text, version, salt1=salt, salt2=salt))
            status = run("read", password, path(name + ".tess"), path(name + ".txt"))
            got = open(path(name + ".txt"), "rb").read() if status == 0 else None
            check("program reads reference " + name, got == text)
        # The wrong password fails cleanly.
        status = run("read", password + "x", path("v%d-0.tess" % version), path("wrong.txt"))
        check("program refuses wrong password v%d" % version, status == 1)

    # A text of several compressed pieces (128 KiB each), a stretch repeated across a piece
    # boundary: the reference writes it as one stream, as every earlier program did, and
    # the program reads it; the program writes it in pieces and zlib reads it back.
    rng = __import__("random").Random(35)
    stretch = bytes(rng.getrandbits(8) for _ in range(6000))
    pieces = b" ".join(b"word%d" % rng.randrange(5000) for _ in range(60000))[:131072 - 2000]
    pieces += stretch + stretch + b"tail\n" * 40000
    password = "pieces \u00e4"
    with open(path("old-pieces.tess"), "wb") as f:
        f.write(write(password.encode("utf-8"), pieces, 3))
    status = run("read", password, path("old-pieces.tess"), path("old-pieces.txt"))
    check("program reads a single-stream document", status == 0 and open(path("old-pieces.txt"), "rb").read() == pieces)

    # The program writes version 3, the reference reads it.
    for i, text in enumerate([texts[4], pieces]):
        password = "program's \u00e4"
        name = "w%d" % i
        with open(path(name + ".txt"), "wb") as f:
            f.write(text)
        status = run("write", password, path(name + ".txt"), path(name + ".tess"))
        if status != 0:
            check("program writes " + name, False)
            continue
        doc = open(path(name + ".tess"), "rb").read()
        check("layout " + name, doc[:5] == b"tess\x03" and (len(doc) - 85) % 16 == 0 and len(doc) >= 85 + 96)
        try:
            got = read(password.encode("utf-8"), doc)
        except ValueError:
            got = None
        check("reference reads program " + name, got == text)

    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
