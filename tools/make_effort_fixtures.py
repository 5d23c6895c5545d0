#!/usr/bin/env python3
"""Writes tests/data/efforts/: symbols that one effort mode once read and a higher one missed.

code128-small.png: Code 128 "HPtn8Wxz" drawn by zint at scale 0.7 with its quiet zones and no
human-readable text, on a white border of 8 pixels (216 x 86 pixels, gray). Under add-on policy 0
the low mode read it, and the medium, high and very_high modes read nothing.

ean13-beside-code128.png: EAN-13 "5901234123457" drawn by zint at scale 1 with its quiet zones
and digits, and 60 pixels to its right the Code 128 of code128-small.png with its white border,
on an 8-pixel white border (518 x 132 pixels, gray). Under add-on policy 0 the low mode read
both, and the medium, high and very_high modes read the EAN-13 alone.

ean13-addon5-small.png: EAN-13 "8304820326954" with the five-digit add-on "77883", drawn by
zint at scale 0.74 with its quiet zones and no human-readable text, on an 8-pixel white border
(260 x 97 pixels, gray). Under add-on policy 1 the low mode read the symbol with its add-on, and
the medium, high and very_high modes read the symbol without it.

ean13-<text>-<add-on>-s<scale>.png: EAN-13s with two-digit add-ons drawn by zint at scales 0.61
to 0.8 (1.2 to 1.6 pixels a module, hard-edged: zint rounds each module to whole pixels) with
their quiet zones and no human-readable text, on an 8-pixel white border. Under add-on policy 1
the low or medium mode read the symbol with its add-on, and a higher mode read it without.

Run from the repository root: python3 tools/make_effort_fixtures.py
"""

import os
import subprocess
import tempfile

from PIL import Image

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "efforts")
# zint's data (without the check digit) and scale of the fine add-on symbols.
FINE_ADD_ONS = [("192654063555+05", 0.68), ("192654063555+05", 0.7), ("192654063555+05", 0.8),
                ("320955419756+55", 0.61)]


def ean13_check(body):
    s = sum(int(d) * (3 if i % 2 else 1) for i, d in enumerate(body))
    return str((10 - s % 10) % 10)


def symbol(args, scale, border, text=False):
    with tempfile.TemporaryDirectory() as td:
        path = os.path.join(td, "symbol.png")
        subprocess.run(["zint"] + args + [f"--scale={scale:g}", "--quietzones"] + ([] if text else ["--notext"]) +
                       ["-o", path], check=True, capture_output=True)
        im = Image.open(path).convert("L")
    out = Image.new("L", (im.size[0] + 2 * border, im.size[1] + 2 * border), 255)
    out.paste(im, (border, border))
    return out


def beside(left, right, gap, border):
    out = Image.new("L", (left.size[0] + gap + right.size[0] + 2 * border,
                          max(left.size[1], right.size[1]) + 2 * border), 255)
    out.paste(left, (border, border))
    out.paste(right, (border + left.size[0] + gap, border))
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    code128 = symbol(["-b", "CODE128", "-d", "HPtn8Wxz"], 0.7, 8)
    code128.save(os.path.join(OUT, "code128-small.png"), optimize=True)
    ean13 = symbol(["-b", "EANX", "-d", "590123412345"], 1, 0, text=True)
    beside(ean13, code128, 60, 8).save(os.path.join(OUT, "ean13-beside-code128.png"), optimize=True)
    symbol(["-b", "EANX", "-d", "830482032695+77883"], 0.74, 8).save(os.path.join(OUT, "ean13-addon5-small.png"),
                                                                   optimize=True)
    for data, scale in FINE_ADD_ONS:
        body, add_on = data.split("+")
        name = f"ean13-{body}{ean13_check(body)}-{add_on}-s{round(scale * 100)}.png"
        symbol(["-b", "EANX", "-d", data], scale, 8).save(os.path.join(OUT, name), optimize=True)


if __name__ == "__main__":
    main()
