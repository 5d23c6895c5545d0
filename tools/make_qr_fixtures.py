#!/usr/bin/env python3
"""Writes the QR Code payload fixtures: zint symbols of every segment kind (numeric,
alphanumeric, byte, kanji, ECI, FNC1/GS1, structured append, several segments) as module
matrices, and one PNG image per version class (1-9, 10-26, 27-40) rendered by zint with quiet
zones, whose module geometry is therefore known.

Manifest tests/data/qr/payloads.txt, one symbol per line, tab-separated:
  name, source ("matrix:" + hex of the dim x dim modules packed row-major, most significant bit
  first; or "png:" + file name), dim, quiet-zone modules, text (hex of its UTF-8), bytes (hex),
  GS1 flag (0/1), structured append ("-" or index,count,parity).

zint is used as a program only. Usage: tools/make_qr_fixtures.py   (from the repository root)
"""

import os
import subprocess
import sys

from qr_zint import pack_bits, run_zint

OUT_DIR = "tests/data/qr"
MANIFEST = os.path.join(OUT_DIR, "payloads.txt")

GS = "\x1d"

# name, zint arguments, data (None: the arguments carry it), expected text, expected bytes,
# GS1 flag, structured append.
MATRICES = [
    ("numeric", [], "01234567890123456789", "01234567890123456789", None, False, None),
    ("alphanumeric", [], "HELLO WORLD $%*+-./:", "HELLO WORLD $%*+-./:", None, False, None),
    ("byte", [], "hello, world!", "hello, world!", None, False, None),
    # Latin-1 bytes without an ECI: not UTF-8, not Shift_JIS, read as ISO-8859-1.
    ("byte_latin1", [], "café", "café", "café".encode("latin-1"), False, None),
    ("kanji", [], "漢字テスト", "漢字テスト", "漢字テスト".encode("shift_jis"), False, None),
    ("mixed_modes", [], "ABCDEF0123456789012345abcdef", "ABCDEF0123456789012345abcdef", None,
     False, None),
    ("eci_utf8", ["--eci=26"], "Ωmega ✓", "Ωmega ✓", "Ωmega ✓".encode("utf-8"), False, None),
    ("eci_cyrillic", ["--eci=7"], "Привет", "Привет", "Привет".encode("iso8859_5"), False, None),
    ("eci_segments", ["--eci=3", "--seg1=26,Ω✓"], "Grüße", "GrüßeΩ✓",
     "Grüße".encode("latin-1") + "Ω✓".encode("utf-8"), False, None),
    ("gs1", ["--gs1"], "[01]09501101530003[10]AB-123[17]140704",
     "0109501101530003" + "10AB-123" + GS + "17140704", None, True, None),
    ("gs1_percent", ["--gs1"], "[10]A%B[17]140704", "10A%B" + GS + "17140704", None, True, None),
    ("structured_append", ["--structapp=2,3,77"], "PART TWO", "PART TWO", None, False, (2, 3, 77)),
]

# Version classes 1-9, 10-26 and 27-40, each with text, bytes, GS1 flag and structured append.
IMAGES = [
    ("png_v3", ["--vers=3", "--structapp=1,2,5"], "Hello PNG", "Hello PNG", None, False, (1, 2, 5)),
    ("png_v12", ["--vers=12", "--gs1"], "[01]09501101530003[10]LOT42[21]SERIAL7",
     "0109501101530003" + "10LOT42" + GS + "21SERIAL7", None, True, None),
    ("png_v30", ["--vers=30", "--eci=26", "--structapp=3,3,200", "--secure=4"],
     "Größe ✓ 大きさ", "Größe ✓ 大きさ", "Größe ✓ 大きさ".encode("utf-8"), False, (3, 3, 200)),
]

QUIET = 4  # zint's quiet zone for QR Code, in modules


def hexs(b):
    return b.hex() if b else "-"


def sa_text(sa):
    return "-" if sa is None else f"{sa[0]},{sa[1]},{sa[2]}"


def main():
    lines = []
    for name, args, data, text, raw, gs1, sa in MATRICES:
        m = run_zint(args, data)
        if m is None:
            sys.exit(f"zint refused {name}")
        raw = raw if raw is not None else text.encode("utf-8")
        lines.append("\t".join([name, "matrix:" + pack_bits(m).hex(), str(len(m)), "0",
                                hexs(text.encode("utf-8")), hexs(raw), str(int(gs1)), sa_text(sa)]))
    for name, args, data, text, raw, gs1, sa in IMAGES:
        m = run_zint(args, data)
        png = f"{name}.png"
        cmd = ["zint", "-b", "QRCODE", "--scale=4", "--quietzones", "-o",
               os.path.join(OUT_DIR, png), "-d", data] + args
        if subprocess.run(cmd, capture_output=True).returncode != 0 or m is None:
            sys.exit(f"zint refused {name}")
        raw = raw if raw is not None else text.encode("utf-8")
        lines.append("\t".join([name, "png:" + png, str(len(m)), str(QUIET),
                                hexs(text.encode("utf-8")), hexs(raw), str(int(gs1)), sa_text(sa)]))
    with open(MANIFEST, "w") as out:
        out.write("\n".join(lines) + "\n")
    print(f"wrote {MANIFEST} and {len(IMAGES)} images", file=sys.stderr)


if __name__ == "__main__":
    main()
