#!/usr/bin/env python3
"""Writes the hand-made PNG cases of the reader's tests into a folder.

fail-*.png must be refused; ok-*.png must decode as libpng decodes them; px-*.png must
decode to the BGRA bytes in the .bgra file beside them; empty-*.png must decode to 0 x 0.
"""
import os
import struct
import sys
import zlib

SIG = b"\x89PNG\r\n\x1a\n"


def chunk(name, data, crc=None):
    if crc is None:
        crc = zlib.crc32(name + data) & 0xFFFFFFFF
    return struct.pack(">I", len(data)) + name + data + struct.pack(">I", crc)


def ihdr(w, h, depth, ctype, interlace=0):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace))


def rows(raw_rows, filt=0):
    return b"".join(bytes([filt]) + r for r in raw_rows)


def idat(payload):
    return chunk(b"IDAT", zlib.compress(payload))


IEND = chunk(b"IEND", b"")
# 2 x 2 truecolour, four distinct channels per pixel.
RGB_ROWS = [bytes([10, 20, 30, 40, 50, 60]), bytes([70, 80, 90, 100, 110, 120])]
GOOD_RGB = ihdr(2, 2, 8, 2) + idat(rows(RGB_ROWS))
PLTE = chunk(b"PLTE", bytes([255, 0, 0, 0, 255, 0]))


def png(*chunks):
    return SIG + b"".join(chunks)


def cases():
    c = {}
    # Chunk names are exact: a lower-case reserved letter fails whatever the name, a
    # lower-case first letter makes an ancillary chunk that is skipped.
    c["fail-reserved-bit"] = png(ihdr(2, 2, 8, 2), chunk(b"IDaT", zlib.compress(rows(RGB_ROWS))), IEND)
    c["fail-ancillary-idat-only"] = png(ihdr(2, 2, 8, 2), chunk(b"iDAT", zlib.compress(rows(RGB_ROWS))), IEND)
    c["ok-ancillary-idat-after"] = png(GOOD_RGB, chunk(b"iDAT", b"junk"), IEND)
    c["fail-lowercase-iend"] = png(GOOD_RGB, chunk(b"iEND", b""))
    c["ok-ancillary-chunks"] = png(ihdr(2, 2, 8, 2), chunk(b"gAMA", struct.pack(">I", 45455)),
                                   chunk(b"sRGB", b"\x00"), chunk(b"pHYs", bytes(9)),
                                   idat(rows(RGB_ROWS)), chunk(b"tEXt", b"k\x00v"), IEND)
    data = zlib.compress(rows(RGB_ROWS))
    c["fail-idat-text-idat"] = png(ihdr(2, 2, 8, 2), chunk(b"IDAT", data[:5]), chunk(b"tEXt", b"k\x00v"),
                                   chunk(b"IDAT", data[5:]), IEND)
    c["ok-split-idat"] = png(ihdr(2, 2, 8, 2), chunk(b"IDAT", data[:5]), chunk(b"IDAT", data[5:]), IEND)
    c["fail-unknown-critical"] = png(GOOD_RGB, chunk(b"ABCD", b""), IEND)
    c["fail-second-ihdr"] = png(GOOD_RGB, ihdr(2, 2, 8, 2), IEND)
    c["fail-first-not-ihdr"] = png(chunk(b"gAMA", bytes(4)), GOOD_RGB, IEND)
    c["fail-bad-crc"] = png(ihdr(2, 2, 8, 2), chunk(b"IDAT", data, crc=0x12345678), IEND)
    c["fail-bad-signature"] = b"\x89PNG\r\n\x1a\x0b" + GOOD_RGB + IEND
    c["fail-no-iend"] = png(GOOD_RGB)
    c["fail-no-idat"] = png(ihdr(2, 2, 8, 2), IEND)
    # Palette rules.
    pal_rows = [bytes([0, 1]), bytes([1, 0])]
    c["fail-idat-before-plte"] = png(ihdr(2, 2, 8, 3), idat(rows(pal_rows)), PLTE, IEND)
    c["fail-trns-before-plte"] = png(ihdr(2, 2, 8, 3), chunk(b"tRNS", b"\x80"), PLTE, idat(rows(pal_rows)), IEND)
    c["ok-empty-trns-before-plte"] = png(ihdr(2, 2, 8, 3), chunk(b"tRNS", b""), PLTE, idat(rows(pal_rows)), IEND)
    c["fail-trns-longer-than-palette"] = png(ihdr(2, 2, 8, 3), PLTE, chunk(b"tRNS", b"\x01\x02\x03"),
                                             idat(rows(pal_rows)), IEND)
    c["fail-plte-over-256"] = png(ihdr(2, 2, 8, 3), chunk(b"PLTE", bytes(257 * 3)), idat(rows(pal_rows)), IEND)
    c["ok-plte-256"] = png(ihdr(2, 2, 8, 3), chunk(b"PLTE", bytes(range(256)) * 3), idat(rows(pal_rows)), IEND)
    c["fail-plte-not-triples"] = png(ihdr(2, 2, 8, 3), chunk(b"PLTE", bytes(4)), idat(rows(pal_rows)), IEND)
    c["fail-plte-in-grey"] = png(ihdr(2, 2, 8, 0), PLTE, idat(rows([b"\x00\x01", b"\x02\x03"])), IEND)
    c["fail-two-plte"] = png(ihdr(2, 2, 8, 3), PLTE, PLTE, idat(rows(pal_rows)), IEND)
    c["fail-trns-with-alpha"] = png(ihdr(1, 1, 8, 6), chunk(b"tRNS", bytes(6)), idat(rows([bytes(4)])), IEND)
    # Index 2 lies beyond the two PLTE entries: transparent black. Index 1 carries tRNS alpha.
    c["px-index-beyond-palette"] = png(ihdr(3, 1, 8, 3), PLTE, chunk(b"tRNS", b"\xff\x40"),
                                       idat(rows([bytes([0, 1, 2])])), IEND)
    expected = {"px-index-beyond-palette": bytes([0, 0, 255, 255, 0, 255, 0, 0x40, 0, 0, 0, 0])}
    # 1-bit grey: 0 and 255; the row's unused low bits are dropped.
    c["px-grey-1bit"] = png(ihdr(3, 1, 1, 0), idat(rows([bytes([0b10111111])])), IEND)
    expected["px-grey-1bit"] = bytes([255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255])
    # 16-bit truecolour: the high bytes, no rounding; the colour key compares full values.
    c["px-rgb16-key"] = png(ihdr(2, 1, 16, 2), chunk(b"tRNS", bytes([0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC])),
                            idat(rows([bytes([0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x12, 0x35, 0x56, 0x78, 0x9A, 0xBC])])),
                            IEND)
    expected["px-rgb16-key"] = bytes([0x9A, 0x56, 0x12, 0, 0x9A, 0x56, 0x12, 255])
    # Every filter type on a 3 x 3 RGBA image with four distinct channels.
    rgba = [bytes([(y * 50 + x * 20 + c * 7) & 0xFF for x in range(3) for c in range(4)]) for y in range(3)]
    c["ok-filters"] = png(ihdr(3, 3, 8, 6), idat(filtered(rgba, 4, [1, 3, 4])), IEND)
    c["ok-filters-up-paeth"] = png(ihdr(3, 3, 8, 6), idat(filtered(rgba, 4, [2, 4, 0])), IEND)
    c["fail-filter-5"] = png(ihdr(2, 2, 8, 2), idat(rows(RGB_ROWS, filt=5)), IEND)
    c["ok-interlaced-1x1"] = png(ihdr(1, 1, 8, 6, 1), idat(b"\x00\x01\x02\x03\x04"), IEND)
    # Image data: truncated inside a row, or more than the header implies.
    c["fail-truncated-data"] = png(ihdr(2, 2, 8, 2), idat(rows(RGB_ROWS)[:-2]), IEND)
    c["fail-extra-data"] = png(ihdr(2, 2, 8, 2), idat(rows(RGB_ROWS) + b"\x00" * 7), IEND)
    c["fail-bad-adler"] = png(ihdr(2, 2, 8, 2), chunk(b"IDAT", zlib.compress(rows(RGB_ROWS))[:-1] + b"\x00"), IEND)
    # Sizes: a 100-byte file must not get to allocate what its header asks for.
    c["fail-huge-size"] = png(ihdr(0x7FFFFFFE, 0x7FFFFFFE, 16, 6), idat(b"\x00" * 16), IEND)
    c["fail-over-pixel-cap"] = png(ihdr(8193, 8192, 8, 6), idat(b"\x00" * 16), IEND)
    c["fail-taller-than-side-limit"] = png(ihdr(1, (1 << 20) + 1, 8, 0), idat(b"\x00" * 16), IEND)
    c["empty-zero-width"] = png(ihdr(0, 0x74524E53, 8, 0), idat(b""), IEND)
    c["fail-width-over-limit"] = png(ihdr(0x7FFFFFFF, 1, 8, 0), idat(b"\x00" * 16), IEND)
    c["fail-chunk-longer-than-file"] = png(ihdr(2, 2, 8, 2), struct.pack(">I", 0x7FFFFFF0) + b"IDAT" + b"\x00" * 8)
    c["fail-length-top-bit"] = png(ihdr(2, 2, 8, 2), struct.pack(">I", 0x80000000) + b"IDAT" + b"\x00" * 8)
    # Header fields.
    c["fail-depth-3"] = png(ihdr(2, 2, 3, 0), idat(bytes(4)), IEND)
    c["fail-rgb-depth-4"] = png(ihdr(2, 2, 4, 2), idat(bytes(4)), IEND)
    c["fail-palette-depth-16"] = png(ihdr(2, 2, 16, 3), PLTE, idat(bytes(4)), IEND)
    c["fail-colour-type-5"] = png(ihdr(2, 2, 8, 5), idat(bytes(4)), IEND)
    c["fail-interlace-2"] = png(ihdr(2, 2, 8, 2, 2), idat(rows(RGB_ROWS)), IEND)
    c["fail-short-ihdr"] = png(chunk(b"IHDR", bytes(12)), idat(rows(RGB_ROWS)), IEND)
    return c, expected


def filtered(raw_rows, bpp, types):
    out = b""
    prev = bytes(len(raw_rows[0]))
    for row, t in zip(raw_rows, types):
        f = bytearray()
        for i, x in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            cc = prev[i - bpp] if i >= bpp else 0
            if t == 0:
                p = 0
            elif t == 1:
                p = a
            elif t == 2:
                p = b
            elif t == 3:
                p = (a + b) // 2
            else:
                q = a + b - cc
                pa, pb, pc = abs(q - a), abs(q - b), abs(q - cc)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else cc)
            f.append((x - p) & 0xFF)
        out += bytes([t]) + bytes(f)
        prev = row
    return out


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    c, expected = cases()
    for name, data in c.items():
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(data)
    for name, data in expected.items():
        with open(os.path.join(out, name + ".bgra"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
