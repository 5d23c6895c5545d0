#!/usr/bin/env python3
"""Writes tests/data/policy/: a symbol that only the road without add-ons reads, beside EAN-13s.

Each image holds, on an 8-pixel white border, an EAN-13 drawn by zint at scale 1 with its quiet
zones and digits and, 60 pixels to its right, tests/data/efforts/code128-small.png (Code 128
"HPtn8Wxz" at scale 0.7, which the multi-format driver of every mode misses):

ean13-addon5-beside-code128.png: EAN-13 "5901234123457" with the five-digit add-on "12345".
ean13-addon2-beside-code128.png: EAN-13 "5901234123457" with the two-digit add-on "12".
ean13-beside-code128.png in tests/data/efforts is the same without an add-on.

Run from the repository root after tools/make_effort_fixtures.py:
python3 tools/make_policy_fixtures.py
"""

import os
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from make_effort_fixtures import beside, symbol  # noqa: E402

HERE = os.path.dirname(__file__)
OUT = os.path.join(HERE, "..", "tests", "data", "policy")
CODE128 = os.path.join(HERE, "..", "tests", "data", "efforts", "code128-small.png")


def main():
    os.makedirs(OUT, exist_ok=True)
    code128 = Image.open(CODE128).convert("L")
    for name, add_on in (("addon5", "12345"), ("addon2", "12")):
        ean13 = symbol(["-b", "EANX", "-d", "590123412345+" + add_on], 1, 0, text=True)
        beside(ean13, code128, 60, 8).save(os.path.join(OUT, f"ean13-{name}-beside-code128.png"), optimize=True)


if __name__ == "__main__":
    main()
