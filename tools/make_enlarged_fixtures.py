#!/usr/bin/env python3
"""Writes tests/data/enlarged/: retail symbols small and soft in a wider frame, which a mode's scan
locates but reads only in the region's crop enlarged twice.

- ean13-addon2-small-1.17ppm.png: EAN-13 6089893141193 with add-on 70 at 1.165 pixels per module,
  with its digits, turned by 6 degrees on a gray ground of soft blotches, blurred (0.853), given
  Gaussian noise (2.22) and JPEG (quality 66), stored lossless as decoded.
- ean13-addon5-small-1.16ppm.png: EAN-13 5901234123457 with add-on 34699 at 1.157 pixels per
  module, turned by -9 degrees, blurred (0.794), noise 3.45, JPEG quality 51. High and very_high
  read it with its add-on; medium only in the enlarged crop, which must hold the five-digit
  add-on's full extent (and not only its first two digits) before the read is taken.

The parameters are those of a random search, given to every digit: rounded, the symbols come out
legible without the enlarged look.

Drawn by zint at the sweep's render scale (tools/sweep.py) and reduced, so that module edges fall
between pixels. Run from the repository root with Debian's python3, python3-pil, python3-numpy
and zint:
    python3 tools/make_enlarged_fixtures.py
"""

import io
import os
import sys

import numpy as np
from PIL import Image, ImageFilter

sys.path.insert(0, os.path.dirname(__file__))
import sweep  # noqa: E402  (its renderer, so that the fixtures are drawn as the sweep draws)

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "enlarged")
WIDTH, HEIGHT = 480, 360

# name, zint data, pixels a module, turn (degrees), place of the symbol's corner, blur sigma,
# noise deviation, seed of the ground and noise, JPEG quality
SMALL = [
    ("ean13-addon2-small-1.17ppm.png", "608989314119+70", 1.1654665213953401, 6, 104, 0.8530792756786276,
     2.224701217480181, 16, 66),
    ("ean13-addon5-small-1.16ppm.png", "590123412345+34699", 1.1569360117655758, -9, 35, 0.7944616640073026,
     3.4468787536193557, 1, 51),
]


def small_photo(data, ppm, turn, place, blur, noise, seed, quality):
    im = sweep.render(["-b", "EANX", "-d", data], True)
    factor = ppm / (2 * sweep.RENDER_SCALE)
    im = im.resize((round(im.width * factor), round(im.height * factor * 0.7)), Image.BICUBIC)
    im = im.rotate(turn, resample=Image.BICUBIC, expand=True, fillcolor=255)
    rng = np.random.default_rng(seed)
    blotches = rng.normal(0, 1, (HEIGHT // 32 + 2, WIDTH // 32 + 2)).astype(np.float32)
    canvas = Image.fromarray(np.uint8(np.clip(140 + 30 * blotches, 0, 255))).resize((WIDTH, HEIGHT), Image.BICUBIC)
    canvas.paste(im, (place, place))
    canvas = canvas.filter(ImageFilter.GaussianBlur(blur))
    pixels = np.asarray(canvas, np.float32) + np.random.default_rng(seed).normal(0, noise, (HEIGHT, WIDTH))
    canvas = Image.fromarray(np.uint8(np.clip(pixels, 0, 255)))
    buf = io.BytesIO()
    canvas.save(buf, "JPEG", quality=quality)
    buf.seek(0)
    return Image.open(buf).convert("L")


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, *args in SMALL:
        small_photo(*args).save(os.path.join(OUT, name))


if __name__ == "__main__":
    main()
