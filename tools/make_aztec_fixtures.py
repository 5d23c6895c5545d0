#!/usr/bin/env python3
"""Makes the Aztec Code test fixtures in tests/data/aztec/ with zint (used as a program only).

symbols.txt: module matrices of zint symbols, one block per symbol:
    symbol <name> <size>
    <size rows of 0/1 characters, 1 = dark>
The expected contents live in the tests; the names tie the two together.

*.png: rendered symbols for the detector tests, some turned or seen in perspective with
ImageMagick `convert`.

Run from the repository root: tools/make_aztec_fixtures.py
"""

import os
import subprocess
import sys

OUT = os.path.join("tests", "data", "aztec")

# name, zint symbology, zint options, data
SYMBOLS = [
    ("compact1", "AZTEC", ["--vers=1"], "Hello"),
    ("compact2", "AZTEC", ["--vers=2"], "Aztec Code 2D!"),
    ("compact3", "AZTEC", ["--vers=3", "--secure=3"], "The quick brown fox 123"),
    ("compact4", "AZTEC", ["--vers=4"], "abcdefghijklmnopqrstuvwxyz0123456789"),
    ("full1", "AZTEC", ["--vers=5"], "FULL RANGE 1"),
    ("full2", "AZTEC", ["--vers=6", "--secure=1"], "Full-range, two layers."),
    ("full4", "AZTEC", ["--vers=8"], "Mixed: a@b.c\\d_e|f~g ^h `i"),
    ("full10", "AZTEC", ["--vers=14", "--secure=4"],
     "Punctuation: !\"#$%&'()*+,-./:;<=>?[]{} and CR LF\r\n, digits 0123456789."),
    ("full23", "AZTEC", ["--vers=27"], "Twelve-bit words " * 8),
    ("full32", "AZTEC", ["--vers=36"], "The largest symbol, 151 modules. " * 10),
    ("eci_utf8", "AZTEC", ["--eci=26"], "Grüße, 日本語"),
    ("gs1", "AZTEC", ["--gs1"], "[01]12345678901231[10]AB12[21]XYZ"),
    ("structapp_id", "AZTEC", ["--structapp=1,3,ID"], "Part one"),
    ("structapp", "AZTEC", ["--structapp=2,4"], "Part two"),
    ("reader_init", "AZTEC", ["--init", "--vers=1"], "INIT"),
    ("binary", "AZTEC", ["--esc", "--binary"], "\\xff\\x00\\x80AB\\x01\\xfe"),
    ("binary_long", "AZTEC", ["--esc", "--binary"],
     "".join("\\x%02x" % ((i * 37 + 11) % 256) for i in range(40))),
    # 12-bit words whose last one is padded with ones that read as a binary shift and length.
    ("padding_ones", "AZTEC", ["--vers=27"], "AAAAA"),
]
SYMBOLS += [("rune%d" % v, "AZRUNE", [], str(v)) for v in range(256)]

# name, symbol, zint options, data, convert arguments applied to the rendered PNG
IMAGES = [
    ("compact_upright", "AZTEC", ["--vers=2"], "Aztec Code 2D!", []),
    ("full_rotated", "AZTEC", ["--vers=6"], "Full-range, two layers.",
     ["-background", "white", "-rotate", "33"]),
    ("full_perspective", "AZTEC", ["--vers=8"], "Mixed: a@b.c\\d_e|f~g ^h `i",
     ["-virtual-pixel", "white", "-distort", "Perspective",
      "0,0 8,12  %w,0 %[fx:w-20],0  %w,%h %[fx:w-4],%[fx:h-6]  0,%h 16,%[fx:h-18]"]),
    ("full_mirrored", "AZTEC", ["--vers=5"], "FULL RANGE 1", ["-flop"]),
    ("rune_upright", "AZRUNE", [], "200", []),
    ("compact_inverted", "AZTEC", ["--vers=3"], "Light on dark", ["-negate"]),
    # Strong enough that the bull's-eye's transform misses the outer layers: read only after
    # the corners are refined against the reference grid.
    ("large_perspective", "AZTEC", ["--vers=14", "--scale=1.5"], "Perspective test of a large symbol. " * 6,
     ["-virtual-pixel", "white", "-distort", "Perspective",
      "0,0 20,0  %w,0 %[fx:w-6],10  %w,%h %w,%h  0,%h 10,%[fx:h-20]"]),
    ("large_rotated", "AZTEC", ["--vers=10"], "A larger full-range symbol. " * 4,
     ["-background", "white", "-rotate", "-17"]),
]


def dump(symbology, options, data):
    cmd = ["zint", "-b", symbology, "--dump"] + options + ["-d", data]
    out = subprocess.run(cmd, capture_output=True, check=True).stdout.decode("ascii")
    rows = []
    for line in out.splitlines():
        groups = line.split()
        if groups:
            rows.append("".join(f"{int(g, 16):0{4 * len(g)}b}" for g in groups))
    n = len(rows)
    return [r[:n] for r in rows]


def render(name, symbology, options, data, convert):
    png = os.path.join(OUT, name + ".png")
    subprocess.run(["zint", "-b", symbology, "--scale=2", "--quietzones", "-o", png] + options
                   + ["-d", data], check=True, capture_output=True)
    if convert:
        subprocess.run(["convert", png, "-bordercolor", "white", "-border", "16"] + [a.replace("%w", "%[fx:w]").replace("%h", "%[fx:h]")
                                           if "%[fx" not in a else a for a in convert]
                       + ["+repage", "-colorspace", "Gray", "-depth", "8", "-strip", png], check=True)
    else:
        subprocess.run(["convert", png, "-bordercolor", "white", "-border", "16", "-colorspace", "Gray", "-depth", "8", "-strip", png], check=True)


def main():
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "symbols.txt"), "w") as f:
        for name, symbology, options, data in SYMBOLS:
            rows = dump(symbology, options, data)
            f.write(f"symbol {name} {len(rows)}\n")
            for r in rows:
                f.write(r + "\n")
    if "--no-images" not in sys.argv:
        for image in IMAGES:
            render(*image)


if __name__ == "__main__":
    main()
