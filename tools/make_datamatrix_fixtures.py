#!/usr/bin/env python3
"""Generates the Data Matrix test fixtures with zint.

tests/data/datamatrix/symbols.txt: one symbol per line, fields separated by single spaces:
  label flags latch rows cols text-hex rows-of-modules
flags: "-" or letters g (GS1), r (reader programming), a=I,C,ID (structured append);
latch: the encodation latch codeword the data must contain (0: none required);
text-hex: the expected UTF-8 text in hex ("-" for empty); the module rows are hex digits joined
by "/", each row's bits most significant first, cut to cols bits by the reader.

PNG images for the detector tests are written next to it (small scale, quiet zone kept).

Usage: tools/make_datamatrix_fixtures.py   (run from the repository root)
"""

import random
import subprocess
import sys

OUT_DIR = "tests/data/datamatrix"


def zint(args, data, binary=False):
    cmd = ["zint", "-b", "DATAMATRIX", "--dump"] + args
    if binary:
        # Raw bytes travel as escape sequences, which zint takes byte for byte.
        cmd += ["--binary", "--esc", "-d", "".join("\\x%02X" % b for b in data)]
    else:
        cmd += ["-d", data]
    res = subprocess.run(cmd, capture_output=True, check=False)
    if res.returncode != 0:
        sys.exit("zint failed: %s\n%s" % (cmd, res.stderr.decode(errors="replace")))
    rows = [line.replace(" ", "") for line in res.stdout.decode().splitlines() if line.strip()]
    return rows


def row_bits(hexrow):
    return "".join("{:04b}".format(int(ch, 16)) for ch in hexrow)


def entry(label, args, data, text, flags="-", latch=0, binary=False):
    rows = zint(args, data, binary)
    width = len(rows[0])
    # zint prints whole hex digits; the column count is the last dark module of the solid
    # bottom row plus one.
    bottom = row_bits(rows[-1])
    cols = bottom.rfind("1") + 1
    assert cols <= width * 4
    return "%s %s %d %d %d %s %s" % (label, flags, latch, len(rows), cols,
                                     text.encode().hex() if text else "-", "/".join(rows))


def main():
    rng = random.Random(20261215)
    lines = []
    # Every size, filled to about half its capacity with printable ASCII.
    capacity = {}
    for vers in range(1, 49):
        data = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,-")
                       for _ in range(rng.randint(1, 3)))
        lines.append(entry("size%d" % vers, ["--vers=%d" % vers], data, data))
    # Larger sizes filled more fully so that several blocks carry data.
    for vers, n in ((19, 300), (22, 700), (24, 1500), (23, 1100)):
        data = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789!#") for _ in range(n))
        lines.append(entry("full%d" % vers, ["--vers=%d" % vers], data, data))
    # Encodations.
    c40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ABCDEFGH"
    lines.append(entry("c40", [], c40, c40, latch=230))
    text = "the quick brown fox jumps over the lazy dog 0123"
    lines.append(entry("text", [], text, text, latch=239))
    c40_shifts = "ABCDEFGH!abc#DEFGHIJK"
    lines.append(entry("c40shift", ["--square"], c40_shifts, c40_shifts, latch=230))
    x12 = "ABC*DEF>GHI\r123*456>789\rXYZ*"
    lines.append(entry("x12", [], x12, x12, latch=238))
    edifact = "A.B,C-D:E/F;G<H=I?J@K[L\\M]N^O"
    lines.append(entry("edifact", [], edifact, edifact, latch=240))
    raw = bytes(rng.randrange(128, 256) for _ in range(40))
    lines.append(entry("base256", [], raw, raw.decode("latin-1"), latch=231, binary=True))
    raw_long = bytes(rng.randrange(0, 256) for _ in range(300))
    lines.append(entry("base256long", [], raw_long, raw_long.decode("latin-1"), latch=231,
                       binary=True))
    lines.append(entry("upper", [], "aé1", "aé1"))
    lines.append(entry("digits", [], "0123456789012345", "0123456789012345"))
    # Rectangular and extension sizes chosen by zint.
    lines.append(entry("rect", ["--square", "--vers=27"], "RECT123", "RECT123"))
    lines.append(entry("dmre", ["--dmre", "--vers=40"], "Extended rectangle 42", "Extended rectangle 42"))
    # GS1, ECI, macro, structured append, reader programming.
    lines.append(entry("gs1", ["--gs1"], "[01]09501101020917[10]ABC123[21]XYZ",
                       "010950110102091710ABC123\x1d21XYZ", flags="g"))
    lines.append(entry("eci26", ["--eci=26"], "Ωmega ünïcödé ✓", "Ωmega ünïcödé ✓"))
    lines.append(entry("eci9", ["--eci=9"], "Ωμέγα", "Ωμέγα"))
    lines.append(entry("macro05", ["--esc"], "[)>\\R05\\GABC123\\R\\E", "[)>\x1e05\x1dABC123\x1e\x04"))
    lines.append(entry("macro06", ["--esc"], "[)>\\R06\\GXYZ\\R\\E", "[)>\x1e06\x1dXYZ\x1e\x04"))
    lines.append(entry("append", ["--structapp=2,3,004233"], "part two", "part two",
                       flags="a=2,3,004233"))
    lines.append(entry("init", ["--init"], "PROGRAM", "PROGRAM", flags="r"))
    with open(OUT_DIR + "/symbols.txt", "w") as out:
        out.write("\n".join(lines) + "\n")

    # Images for the detectors.
    def png(name, args, data, extra=None):
        path = "%s/%s.png" % (OUT_DIR, name)
        subprocess.run(["zint", "-b", "DATAMATRIX", "--scale=4", "--quietzones", "-o", path,
                        "-d", data] + args, check=True, capture_output=True)
        if extra:
            subprocess.run(["convert", path] + extra + ["-colorspace", "Gray", path], check=True)
    png("square", [], "Hello, world")
    png("rotated", [], "Rotated 30", ["-background", "white", "-rotate", "30"])
    png("mirrored", ["--square", "--vers=5"], "Mirror", ["-flop"])
    png("negative", [], "Light on dark", ["-negate"])
    png("rectangle", ["--vers=29"], "RECTANGLE", ["-rotate", "90"])
    png("dmre", ["--vers=38"], "DMRE 12x88", ["-background", "white", "-rotate", "-15", "-threshold", "50%"])


if __name__ == "__main__":
    main()
