#!/usr/bin/env python3
"""Writes tests/data/ean13_small/ean13-small-blur.pgm: a small EAN-13 made with zint.

The symbol's modules come from `zint --dump`; they are drawn 1.22 pixels wide with nearest
sampling (so bars and spaces are one or two pixels wide, unevenly), the guard bars reach six
rows below the others, and every row is blurred a little along the symbol (Gaussian sigma
0.25 px). The image is 153 x 83 pixels, gray, binary PGM.

Run from the repository root: python3 tools/make_ean13_small_fixture.py
"""

import math
import os
import subprocess

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "ean13_small", "ean13-small-blur.pgm")
DATA = "158309138957"  # zint adds the check digit 9
WIDTH, HEIGHT = 153, 83
MODULE, LEFT = 1.22, 21.92  # pixels per module, left edge of the first module
TOP, BARS, GUARDS = 8, 61, 6  # first bar row, rows of all bars, further rows of the guard bars
SIGMA = 0.25
GUARD_MODULES = set(range(0, 3)) | set(range(45, 50)) | set(range(92, 95))


def modules(data):
    out = subprocess.run(["zint", "--dump", "-b", "EANX", "-d", data], check=True, capture_output=True, text=True)
    rows = [r.replace(" ", "") for r in out.stdout.splitlines() if r.strip()]
    bits = "".join(f"{int(h, 16):04b}" for h in rows[0]).rstrip("0")
    if len(bits) != 95:
        raise SystemExit(f"expected 95 modules, got {len(bits)}")
    return bits


def row(bits, guards_only):
    values = []
    for x in range(WIDTH):
        k = math.floor((x + 0.5 - LEFT) / MODULE)
        dark = 0 <= k < len(bits) and bits[k] == "1" and (not guards_only or k in GUARD_MODULES)
        values.append(0.0 if dark else 255.0)
    reach = int(math.ceil(3 * SIGMA))
    kernel = [math.exp(-(i * i) / (2 * SIGMA * SIGMA)) for i in range(-reach, reach + 1)]
    total = sum(kernel)
    return bytes(
        round(sum(kernel[i + reach] * values[min(max(x + i, 0), WIDTH - 1)] for i in range(-reach, reach + 1)) / total)
        for x in range(WIDTH))


def main():
    bits = modules(DATA)
    full, guards, blank = row(bits, False), row(bits, True), bytes([255] * WIDTH)
    pixels = bytearray()
    for y in range(HEIGHT):
        pixels += full if TOP <= y < TOP + BARS else guards if y < TOP + BARS + GUARDS and y >= TOP else blank
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (WIDTH, HEIGHT))
        f.write(pixels)


if __name__ == "__main__":
    main()
