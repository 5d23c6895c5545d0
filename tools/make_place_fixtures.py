#!/usr/bin/env python3
"""Writes tests/data/places/: symbols made with zint on which a reader can find a second,
wrong text at the place of one symbol.

- ean13-upce-pattern.png: a zint EAN-13 at its default scale whose left half and centre guard
  read as a valid UPC-E ("15486899").
- ean8-two-texts.jpg: a low-contrast, blurred EAN-8 at 1.35 pixels per module, JPEG-compressed.
- upce.png and ean13-addon2.png: a UPC-E and an EAN-13 with a two-digit add-on at zint's default
  scale, their bars filling rows 0 to 99 from the image's top edge.
- ean8-addon2.png and upce-addon5.png: an EAN-8 and a UPC-E with add-ons, whose bars beyond the
  right guard are the add-on's, not a longer symbol's.

Run from the repository root with Debian's python3 and python3-pil:
    python3 tools/make_place_fixtures.py
"""

import os
import subprocess
import tempfile

from PIL import Image, ImageFilter

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "places")


def zint(symbology, data, scale=None):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "symbol.png")
        args = ["zint", "-b", str(symbology), "-d", data, "-o", path]
        if scale:
            args += ["--scale", str(scale)]
        subprocess.run(args, check=True, capture_output=True)
        return Image.open(path).convert("L")


def main():
    os.makedirs(OUT, exist_ok=True)
    zint(13, "954868939574").save(os.path.join(OUT, "ean13-upce-pattern.png"))

    im = zint(10, "6259855", 5).resize((109, 76), Image.BILINEAR)
    im = im.point(lambda v: int(128 + (v - 128) * 0.5708))
    im = im.filter(ImageFilter.GaussianBlur(0.5648)).convert("RGB")
    im.save(os.path.join(OUT, "ean8-two-texts.jpg"), quality=55)

    zint(37, "1234565").save(os.path.join(OUT, "upce.png"))
    zint(13, "590123412345+12").save(os.path.join(OUT, "ean13-addon2.png"))

    zint(13, "9638507+12").save(os.path.join(OUT, "ean8-addon2.png"))
    zint(37, "123456+54321").save(os.path.join(OUT, "upce-addon5.png"))


if __name__ == "__main__":
    main()
