#!/usr/bin/env python3
"""Writes tests/data/places/: symbols made with zint on which a reader can find a second,
wrong text at the place of one symbol.

- ean13-upce-pattern.png: a zint EAN-13 at its default scale whose left half and centre guard
  read as a valid UPC-E ("15486899").
- ean13-upce-glare.png: a zint EAN-13 ("5455643882714") at 2 pixels a module whose bars fade, as
  under glare, from module 44 to 12 % of their contrast at module 51 and beyond, lightly blurred:
  its left half and centre guard read as a valid UPC-E ("14556435") whose end guard is faint, and
  the bars past it in the UPC-E's quiet zone fainter still, far above the mid level of its bars.
- ean8-two-texts.jpg: a low-contrast, blurred EAN-8 at 1.35 pixels per module, JPEG-compressed.
- upce.png and ean13-addon2.png: a UPC-E and an EAN-13 with a two-digit add-on at zint's default
  scale, their bars filling rows 0 to 99 from the image's top edge.
- ean8-addon2.png and upce-addon5.png: an EAN-8 and a UPC-E with add-ons, whose bars beyond the
  right guard are the add-on's, not a longer symbol's.
- upce-small-blur.png: a UPC-E drawn at 8 pixels a module, reduced to 1.108 and blurred, whose
  scan lines agree on a wrong text of number system 1 ("11652223").
- ean13-small-hard.png: an EAN-13 drawn by zint at 1.2 pixels a module, unblurred: the rounding of
  its bars to whole pixels makes one digit look like another, though its edges stand where the
  pixels say.
- upca-perspective.png: a UPC-A at 2 pixels a module seen at an angle (its corners moved by up to
  11 % of the image), whose modules narrow along each line across it.
- codabar-perspective.png: a Codabar ("A143208412982B") at 1.6 pixels a narrow element seen at the
  same angle, whose far characters a straight fit gives to their rivals.
- codabar-itf-ghost.png: a turned, low-contrast Codabar ("1940") of tools/sweep.py's image of seed
  1000643, whose bars a few lines also read as an ITF ("05737287").
- itf-ghost-upce.png, itf-ghost-upce-turned.png, itf-inside-itf.png and codabar-middle.png: parts
  of tools/sweep.py's images of seeds 1002058, 1001672, 1004055 and 1001897 (the last one decoded
  from its JPEG): a UPC-E of 0.97 pixels a module below an EAN-13, and a turned one of 0.87, whose
  blurred bars some lines read as a four-digit ITF ("8312", "6247"); an ITF of 1.02 pixels a module,
  blurred, which lines read as a shorter ITF ("29841068"); and a Codabar "9029178820" of one pixel a
  module whose middle some lines read as "9029-48820".
- upca-inner-ean8.png and code39-upce-ghost.png: parts of tools/sweep.py's images of seeds 1002620
  and 1004113: a noisy, low-contrast UPC-A of 1.07 pixels a module whose middle reads as an EAN-8
  ("73889892"), and a blurred Code 39 of 1.56 pixels a narrow element whose bars read as a UPC-E
  ("03272406").
- itf-small.png and codabar-small.png: an ITF "31415926" at 1.2 pixels a module and a Codabar
  "A90291788B" at 1.1, both blurred, whose own texts their gray levels bear out; and a Code 128
  "Rq48217aZx" at 1.6, blurred, whose digits stand in code set C.
- ean13-edge-ean8.jpg: image 553 of `tools/sweep.py generate --seed 61 --variant all` (seed
  61000736), kept as the sweep wrote it, since the sweep's noise is drawn unseeded and a new run
  gives other pixels: a defocused EAN-13 "4087024638156" with the add-on "46" at 2.6 pixels a
  module, its bars 7 pixels below the top edge. High and very_high read an EAN-8 ("25491920") on
  lines of a region reaching above the image, wholly beyond its edge. This script does not
  remake it.

Run from the repository root with Debian's python3, python3-pil and python3-numpy:
    python3 tools/make_place_fixtures.py
"""

import io
import os
import subprocess
import sys
import tempfile

import numpy as np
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


def zint_plain(symbology, data, scale):
    """A symbol with its quiet zones, as zint draws it at `scale`, without the human-readable text."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "symbol.png")
        subprocess.run(["zint", "-b", str(symbology), "-d", data, "--scale=%g" % scale, "--quietzones", "--notext",
                        "-o", path], check=True, capture_output=True)
        return Image.open(path).convert("L")


def small(symbology, data, pixels_per_module, blur):
    """A symbol drawn large and reduced, so that module edges fall between pixels."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "symbol.png")
        subprocess.run(["zint", "-b", str(symbology), "-d", data, "--scale=4", "--quietzones", "--notext",
                        "-o", path], check=True, capture_output=True)
        im = Image.open(path).convert("L")
    f = pixels_per_module / 8
    im = im.resize((round(im.width * f), round(im.height * f * 0.8)), Image.LANCZOS)
    canvas = Image.new("L", (im.width + 30, im.height + 30), 255)
    canvas.paste(im, (15, 15))
    return canvas.filter(ImageFilter.GaussianBlur(blur))


def perspective(im, corners):
    """The image drawn into the quadrilateral `corners` (clockwise from the top left) of an image
    of its size."""
    w, h = im.size
    rows, rhs = [], []
    for (x, y), (u, v) in zip(corners, [(0, 0), (w, 0), (w, h), (0, h)]):
        rows.append([x, y, 1, 0, 0, 0, -u * x, -u * y])
        rhs.append(u)
        rows.append([0, 0, 0, x, y, 1, -v * x, -v * y])
        rhs.append(v)
    c = np.linalg.solve(np.array(rows, float), np.array(rhs, float))
    return im.transform((w, h), Image.PERSPECTIVE, c.tolist(), Image.BICUBIC, fillcolor=255)


def faded(im, first_dark, module, fade_from, fade_to, floor):
    """The bars' contrast kept up to module `fade_from` of the symbol (its first bar at column
    `first_dark`, `module` pixels wide), falling linearly to `floor` of it at `fade_to` and kept
    there beyond, as under a glare across the symbol's end."""
    a = np.asarray(im, float)
    m = (np.arange(a.shape[1]) - first_dark) / module
    kept = 1 - np.clip((m - fade_from) / (fade_to - fade_from), 0, 1) * (1 - floor)
    return Image.fromarray(np.uint8(np.round(255 - (255 - a) * kept[None, :])))


def padded(im, margin):
    canvas = Image.new("L", (im.width + 2 * margin, im.height + 2 * margin), 255)
    canvas.paste(im, (margin, margin))
    return canvas


def main():
    os.makedirs(OUT, exist_ok=True)
    zint(13, "954868939574").save(os.path.join(OUT, "ean13-upce-pattern.png"))

    im = faded(zint_plain(13, "545564388271", 1.0), 22, 2, 44, 51, 0.12)
    im.filter(ImageFilter.GaussianBlur(0.5)).save(os.path.join(OUT, "ean13-upce-glare.png"))

    im = zint(10, "6259855", 5).resize((109, 76), Image.BILINEAR)
    im = im.point(lambda v: int(128 + (v - 128) * 0.5708))
    im = im.filter(ImageFilter.GaussianBlur(0.5648)).convert("RGB")
    im.save(os.path.join(OUT, "ean8-two-texts.jpg"), quality=55)

    zint(37, "1234565").save(os.path.join(OUT, "upce.png"))
    zint(13, "590123412345+12").save(os.path.join(OUT, "ean13-addon2.png"))

    zint(13, "9638507+12").save(os.path.join(OUT, "ean8-addon2.png"))
    zint(37, "123456+54321").save(os.path.join(OUT, "upce-addon5.png"))

    small(37, "0865797", 1.108, 0.499).save(os.path.join(OUT, "upce-small-blur.png"))
    small(3, "31415926", 1.2, 0.4).save(os.path.join(OUT, "itf-small.png"))
    small(18, "A90291788B", 1.1, 0.4).save(os.path.join(OUT, "codabar-small.png"))
    small(20, "Rq48217aZx", 1.6, 0.8).save(os.path.join(OUT, "code128-small.png"))

    padded(zint_plain(13, "166073815055", 0.6), 8).save(os.path.join(OUT, "ean13-small-hard.png"))

    im = padded(zint_plain(34, "13501311783", 1.0), 0)
    im = padded(im, im.width // 4)
    w, h = im.size
    corners = [(0.10 * w, 0.02 * h), (0.99 * w, 0.11 * h), (0.89 * w, 0.92 * h), (0.02 * w, 0.97 * h)]
    perspective(im, corners).save(os.path.join(OUT, "upca-perspective.png"))

    im = padded(zint_plain(18, "A143208412982B", 0.8), 0)
    im = padded(im, im.width // 4)
    w, h = im.size
    corners = [(0.10 * w, 0.02 * h), (0.99 * w, 0.11 * h), (0.89 * w, 0.92 * h), (0.02 * w, 0.97 * h)]
    perspective(im, corners).save(os.path.join(OUT, "codabar-perspective.png"))

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import sweep

    data, _, _, _ = sweep.make_image(1000643)
    Image.open(io.BytesIO(data)).crop((340, 230, 500, 350)).save(os.path.join(OUT, "codabar-itf-ghost.png"))

    for name, seed, box in (("itf-ghost-upce.png", 1002058, (10, 110, 200, 295)),
                            ("itf-ghost-upce-turned.png", 1001672, (15, 20, 100, 85)),
                            ("itf-inside-itf.png", 1004055, (10, 5, 165, 75)),
                            ("codabar-middle.png", 1001897, (450, 0, 605, 75)),
                            ("upca-inner-ean8.png", 1002620, (200, 360, 360, 450)),
                            ("code39-upce-ghost.png", 1004113, (8, 240, 212, 335))):
        data, _, _, _ = sweep.make_image(seed)
        Image.open(io.BytesIO(data)).convert("L").crop(box).save(os.path.join(OUT, name))


if __name__ == "__main__":
    main()
