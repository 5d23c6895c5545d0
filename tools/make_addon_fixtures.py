#!/usr/bin/env python3
"""Writes tests/data/addons/: EAN/UPC symbols with add-ons, drawn by zint at four times the
sweep's render scale and reduced as the sweep reduces them, so that module edges fall between
pixels.

- ean8-addon2-1.29ppm.png: EAN-8 01316735 with add-on 64 at 1.286 pixels per module, no text.
  Its 6 reads nearly as well as a set B 9, and "94" passes the add-on's parity check.
- ean8-addon2-blur-1.07ppm.png: the sweep's image of seed 1002269, EAN-8 63514933 with add-on 36
  at 1.069 pixels per module, blurred (0.59). The blur moves the edge between the add-on guard's
  wide bar and the first digit's space by over half a module on every line: the runs read a set
  B 4 ("46" passes the parity check too).
- ean13-addon2-contrast-1.11ppm.png: the sweep's image of seed 1003125, EAN-13 6979114821556 with
  add-on 97 at 1.107 pixels per module, contrast 91-196. The runs of the second digit read a set
  A 2 ("92").
- ean13-addon2-blur-1.07ppm.png: the sweep's image of seed 4801014524, EAN-13 2332757868106 with
  add-on 16 at 1.065 pixels per module, turned by 12.9 degrees and blurred (0.82): the lines
  that read the 13 digits lose the add-on's edges.
- ean13-addon2-aliased-1.40ppm.png: EAN-13 5012345678900 with add-on 24 at 1.4 pixels per
  module, no text, reduced by taking the nearest pixel, so every element is one or two whole
  pixels. On lines sampled at some phases between the pixels both the runs and the gray levels
  read the add-on's first digit as a set B 7 ("74" passes the parity check).
- ean13-addon2-aliased-1.42ppm.png: EAN-13 4006381333931 with add-on 27 at 1.42 pixels per
  module, no text, nearest-pixel reduced. The second digit's (a set B 7) last space and bar come
  out four and two pixels wide, halfway between a set B 7 and a set A 2: its blurred templates
  match the 2 better ("22" passes the parity check), but the edges cannot tell them apart.
- ean13-addon5-aliased-1.46ppm.png: EAN-13 5012345678900 with add-on 12345 at 1.46 pixels per
  module, nearest-pixel reduced. On an upright outline the lines sample each pixel at the same
  phase between two of them, and every narrow element turns into two middle grays.
- ean13-addon2-hard-0.98ppm.png: the hard-edged sweep's image of seed 44000224, EAN-13
  4020408611444 with add-on 17 at 0.976 pixels per module, pure black and white: below a pixel
  a module the runs of every line read the 1 as a 7 ("77" passes the parity check).
- ean13-addon2-hard-1.50ppm.png: EAN-13 7599322574021 with add-on 29 at 1.5 pixels per module, no
  text, nearest-pixel reduced: every module is one or two whole pixels, so each edge lies up to
  half a pixel from its place, the add-on's outer edges misplace its module grid and the digit
  templates miss on every line.
- ean13-addon2-hard-1.52ppm.png: EAN-13 1926540635559 with add-on 05 at 1.52 pixels per module,
  nearest-pixel reduced likewise; the phase of the edges against the pixels drifts along it.
- ean13-addon5-hard-1.23ppm.png, ean13-addon5-hard-1.08ppm.png: the hard-edged sweep's images of
  seeds 44000576 and 44000586 cut to their first symbol, EAN-13 4836374344183 with add-on 11945
  at 1.226 pixels per module and EAN-13 9271707179684 with add-on 64520 at 1.082, pure black and
  white. On a few lines the runs misread two digits together ("71925", "64572"), which passes
  the five digits' check.
- ean13-addon5-noise-1.35ppm.png: the sweep's image of seed 4801015165, EAN-13 6126302694724 with
  add-on 43660 at 1.348 pixels per module, turned by 8 degrees, blurred (0.7) and noisy.
- ean13-addon5-motion-3.45ppm.png: EAN-13 7256321438746 with add-on 37229 at 3.45 pixels per
  module, no text, blurred along its rows by a 7-pixel box (motion across the bars, two modules)
  and turned by 27 degrees. The blur merges the add-on's narrow elements into wide ones, and the
  runs read its whole five digits' length as a two-digit add-on with a wide guard ("68").
- ean13-addon5-defocus-3.05ppm.png: the defocus sweep's image of seed 4401014040 cut to its first
  symbol, EAN-13 4097594439039 with add-on 63977 at 3.054 pixels per module, blurred (2.25),
  contrast 37-178. On some lines the blur loses a narrow bar of the add-on: the space left looks
  like the quiet zone behind a two-digit add-on, and its first digits read as one ("06").
- ean13-addon2-defocus-2.00ppm.jpg: the defocus sweep's image of seed 4401013648, EAN-13
  6434505798003 with add-on 42 at 2.002 pixels per module, blurred (2.45, over a module): a set A
  6 matches the second digit's samples a little better than its set A 2 ("46").
- ean13-addon2-tilt-1.70ppm.png: EAN-13 8380412620884 with add-on 93 drawn at 1.7 pixels per module
  on a label then turned about its upright axis so that its right edge looks 0.85 times
  as tall as its left, and blurred (1.1). The add-on, at the far end, is seen about a tenth
  smaller than the symbol: its module is no longer the symbol's, and the symbol's module placed
  between the add-on's outer edges reads its first digit as a set B 6.
- ean13-addon2-hard-1.09ppm.png: the hard-edged sweep's image of seed 4402013758, EAN-13
  7452618329944 with add-on 97 at 1.091 pixels per module, turned by 14.7 degrees, pure black and
  white. The turned steps merge narrow elements into one bar here and there: the lines across one
  read's outline find "92", which too few of them agree on, and two lines across another read's
  outline, a pixel away, read both digits a module off on their gray levels ("94").
- ean13-addon5-hard-1.16ppm.png: the hard-edged sweep's image of seed 4402013990 cut to its first
  symbol, EAN-13 6069367773099 with add-on 27469 at 1.158 pixels per module, upright, pure black
  and white: every line crosses the same pixels, and their runs read "91489", which passes the
  five digits' check.
- upca-noaddon-defocus-2.96ppm.jpg, ean13-noaddon-defocus-2.66ppm.jpg: the defocus sweep's images
  of seeds 4401014920 and 4401015170 (their noise drawn from a seeded generator), UPC-A
  062830701748 and EAN-13 6523067484414, neither with an add-on, beside a symbol with one: the
  UPC-A's neighbour (054519646921 with add-on 89) starts 29 modules past its end, the EAN-13's
  neighbour's add-on (54) ends 22 modules before its start. Lines across the symbol read the
  neighbour's bars as an add-on ("85", and "59" read from the far end).

Run from the repository root with Debian's python3, python3-pil, python3-numpy and zint:
    python3 tools/make_addon_fixtures.py
"""

import io
import os
import sys

import numpy as np
from PIL import Image, ImageFilter

sys.path.insert(0, os.path.dirname(__file__))
import sweep  # noqa: E402  (its renderer, so that the fixtures are drawn as the sweep draws)
import make_place_fixtures  # noqa: E402  (its perspective)

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "addons")


def motion_blurred(image, length, angle):
    """A box blur of `length` pixels along the rows, then turned by `angle` degrees on white."""
    import numpy as np
    margin = 30
    canvas = Image.new("L", (image.width + 2 * margin, image.height + 2 * margin), 255)
    canvas.paste(image.convert("L"), (margin, margin))
    a = np.asarray(canvas, dtype=np.float64)
    box = np.ones(length) / length
    a = np.apply_along_axis(lambda row: np.convolve(np.pad(row, length, mode="edge"), box, mode="same")[length:-length],
                            1, a)
    blurred = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
    return blurred.rotate(angle, resample=Image.BICUBIC, expand=True, fillcolor=255)


def reduced(args, ppm, height=0.8, resample=Image.LANCZOS):
    im = sweep.render(args, False)
    factor = ppm / (2 * sweep.RENDER_SCALE)
    return im.resize((round(im.width * factor), round(im.height * factor * height)), resample)


def turned(im, far):
    """The image on a plane turned about its upright axis, seen so that its right edge looks `far`
    times as tall as its left one and the plane as wide as the mean of the two (the rest of the
    image's width is white)."""
    w, h = im.size
    width = w * (1 + far) / 2
    return make_place_fixtures.perspective(im, [(0, 0), (width, h * (1 - far) / 2), (width, h * (1 + far) / 2), (0, h)])


def with_seeded_noise(seed, variant, noise_seed):
    """The sweep's image of `seed`, its noise drawn from a generator seeded by `noise_seed`: PIL's
    own noise follows the process's random state, which no seed fixes."""
    rng = np.random.default_rng(noise_seed)

    def effect_noise(size, sigma):
        noise = np.rint(128 + rng.normal(0.0, sigma, (size[1], size[0])))
        return Image.fromarray(np.clip(noise, 0, 255).astype(np.uint8), "L")

    drawn = Image.effect_noise
    Image.effect_noise = effect_noise
    try:
        return sweep.make_image(seed, variant)
    finally:
        Image.effect_noise = drawn


def main():
    os.makedirs(OUT, exist_ok=True)
    reduced(["-b", "EANX", "-d", "0131673+64"], 1.286).save(os.path.join(OUT, "ean8-addon2-1.29ppm.png"))
    reduced(["-b", "EANX", "-d", "501234567890+24"], 1.4, resample=Image.NEAREST).save(
        os.path.join(OUT, "ean13-addon2-aliased-1.40ppm.png"))
    reduced(["-b", "EANX", "-d", "400638133393+27"], 1.42, resample=Image.NEAREST).save(
        os.path.join(OUT, "ean13-addon2-aliased-1.42ppm.png"))
    motion_blurred(reduced(["-b", "EANX", "-d", "725632143874+37229"], 3.45), 7, 27).save(
        os.path.join(OUT, "ean13-addon5-motion-3.45ppm.png"))
    reduced(["-b", "EANX", "-d", "501234567890+12345"], 1.46, resample=Image.NEAREST).save(
        os.path.join(OUT, "ean13-addon5-aliased-1.46ppm.png"))
    for data, ppm in (("759932257402+29", 1.50), ("192654063555+05", 1.52)):
        reduced(["-b", "EANX", "-d", data], ppm, resample=Image.NEAREST).save(
            os.path.join(OUT, "ean13-addon2-hard-%.2fppm.png" % ppm))
    data, _, _, _ = sweep.make_image(44000224, "hard-edged")
    with open(os.path.join(OUT, "ean13-addon2-hard-0.98ppm.png"), "wb") as f:
        f.write(data)
    for seed, width, name in ((44000576, 232, "ean13-addon5-hard-1.23ppm.png"),
                              (44000586, 228, "ean13-addon5-hard-1.08ppm.png")):
        data, _, _, _ = sweep.make_image(seed, "hard-edged")
        image = Image.open(io.BytesIO(data))
        image.crop((0, 0, width, image.height)).save(os.path.join(OUT, name))
    for seed, name in ((1002269, "ean8-addon2-blur-1.07ppm.png"), (1003125, "ean13-addon2-contrast-1.11ppm.png"),
                       (4801014524, "ean13-addon2-blur-1.07ppm.png"), (4801015165, "ean13-addon5-noise-1.35ppm.png")):
        data, ext, _, _ = sweep.make_image(seed)
        assert ext == "png"
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    data, _, _, _ = sweep.make_image(4401014040, "defocus")
    image = Image.open(io.BytesIO(data))
    image.crop((0, 0, 540, image.height)).save(os.path.join(OUT, "ean13-addon5-defocus-3.05ppm.png"))
    im = turned(sweep.render(["-b", "EANX", "-d", "838041262088+93"], True), 0.85)
    factor = 1.7 / (2 * sweep.RENDER_SCALE)
    im = im.resize((round(im.width * factor), round(im.height * factor * 0.8)), Image.LANCZOS)
    im.filter(ImageFilter.GaussianBlur(1.1)).save(os.path.join(OUT, "ean13-addon2-tilt-1.70ppm.png"))
    data, ext, _, _ = sweep.make_image(4401013648, "defocus")
    assert ext == "jpg"
    with open(os.path.join(OUT, "ean13-addon2-defocus-2.00ppm.jpg"), "wb") as f:
        f.write(data)
    data, _, _, _ = sweep.make_image(4402013758, "hard-edged")
    with open(os.path.join(OUT, "ean13-addon2-hard-1.09ppm.png"), "wb") as f:
        f.write(data)
    data, _, _, _ = sweep.make_image(4402013990, "hard-edged")
    image = Image.open(io.BytesIO(data))
    image.crop((0, 0, 215, image.height)).save(os.path.join(OUT, "ean13-addon5-hard-1.16ppm.png"))
    for seed, noise_seed, name in ((4401014920, 2, "upca-noaddon-defocus-2.96ppm.jpg"),
                                   (4401015170, 7, "ean13-noaddon-defocus-2.66ppm.jpg")):
        data, ext, _, _ = with_seeded_noise(seed, "defocus", noise_seed)
        assert ext == "jpg"
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
