#!/usr/bin/env python3
"""Writes tests/data/addons/: EAN/UPC symbols with add-ons, drawn by zint at four times the
sweep's render scale and reduced as the sweep reduces them, so that module edges fall between
pixels.

- ean8-addon2-1.29ppm.png: EAN-8 01316735 with add-on 64 at 1.286 pixels per module, no text.
  Its 6 reads nearly as well as a set B 9, and "94" passes the add-on's parity check.

Run from the repository root with Debian's python3, python3-pil and zint:
    python3 tools/make_addon_fixtures.py
"""

import os
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
import sweep  # noqa: E402  (its renderer, so that the fixtures are drawn as the sweep draws)

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "addons")


def reduced(args, ppm, height=0.8):
    im = sweep.render(args, False)
    factor = ppm / (2 * sweep.RENDER_SCALE)
    return im.resize((round(im.width * factor), round(im.height * factor * height)), Image.LANCZOS)


def main():
    os.makedirs(OUT, exist_ok=True)
    reduced(["-b", "EANX", "-d", "0131673+64"], 1.286).save(os.path.join(OUT, "ean8-addon2-1.29ppm.png"))


if __name__ == "__main__":
    main()
