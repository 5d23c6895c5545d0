#!/usr/bin/env python3
"""Writes tests/data/weak_modules/: retail symbols made with zint and reduced to about 1.1 px a
module by nearest-neighbour sampling, pure black and white (the sweep's hard-edged rendering).
On such symbols run widths are off by whole modules, and decoders had read other digits whose
check digit holds, some on many agreeing lines; one symbol every mode reads right at 1.3 px a
module shows that the check keeps what the pixels bear out. Further hard-edged symbols whose
reads' outlines were turned a few degrees against the bars (so that no one placement of the
read's pattern explained the lines), a UPC-E read from part of an EAN-13, and a Code 93 symbol
of under a pixel a module from the plain sweep that the two-width decoder had read as ITF, and
two hard-edged symbols read as another text that differs in two digits and keeps the check digit
(and a UPC-A of about a pixel a module beside an EAN-13, whose pixels that text explains as
exactly as its own),
two read as texts three and four digits away (one with another leading digit) whose check held, and
a strongly defocused EAN-13 of about three pixels a module whose merged narrow bars a UPC-E decoder
had read, at nearly twice the module width, as a text whose check held, and another of about 2.4
pixels a module with a five-digit add-on, whose merged bars, add-on and all, a UPC-E decoder had
read at three times the module width, an outline too wide for the digits to be weighed. Then
Code 128 symbols of about two pixels a module on a label in a cluttered scene, turned, their ink
spread, strongly defocused, noisy and JPEG-compressed (a phone without autofocus), where lines
had agreed on a start character inside the symbol and on other characters whose check character
held. And a strongly defocused EAN-13 of about 2.2 pixels a module with the two-digit add-on "89", drawn
with the noise of a seeded generator, whose add-on lines across the symbol read from the gray levels
as "29": each digit's window judged on its own, 2 and 8 of one set match one another's blurred
shapes. Each file is named after the symbols it holds.

Run from the repository root: python3 tools/make_weak_module_fixtures.py
"""
import io
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFilter

sys.path.insert(0, os.path.dirname(__file__))
import sweep  # noqa: E402

OUT = os.path.join(os.path.dirname(__file__), '..', 'tests', 'data', 'weak_modules')
# Seeds of the sweep's hard-edged rendering (generate --seed 48, --seed 4821, --seed 4402,
# --seed 44 and --seed 61, --variant hard-edged) and of its plain rendering (generate --seed 4801).
SEEDS = [(seed, 'hard-edged') for seed in (48000185, 48000273, 48000429, 4821014647, 4821014757,
                                           4821014568, 4821014531, 4821014762, 4821014525, 4821014614,
                                           4821014611, 4402013243, 44000446, 44000136, 4402015678,
                                           61001818)]
SEEDS += [(4801014836, 'plain')]
# Of the defocused rendering (generate --seed 4401 and --seed 62 --variant defocus), with the number of times
# each is drawn. Its noise comes from PIL's own generator, which no seed sets and which runs on
# from image to image: these are made last, so that the images before them stay as they were, and
# the draw kept is one whose noise gave the misread (not every draw does).
DEFOCUSED_SEEDS = [(4401013958, 3), (62001513, 1)]
# Of the sweep's mixed rendering (generate --seed 61 --variant all), with the seed of the noise
# drawn in place of PIL's own (see seeded_noise): the draw shows the misread, as several did.
SEEDED_NOISE = [(61001720, 1)]
# Seeds of defocused_code128() below.
DEFOCUS_SEEDS = [301]

CODE128_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz0123456789-'


def defocused_code128(seed):
    """A Code 128 label of 1.9 to 2.5 pixels a module in a scene: JPEG data and the symbol's text."""
    r = random.Random(seed)
    text = sweep.chars(r, r.randint(8, 12), CODE128_ALPHABET)
    im = sweep.render(['-b', 'CODE128', '-d', text], True)
    if r.random() < 0.66:
        im = im.filter(ImageFilter.MinFilter(3))  # ink spread: every bar a quarter module wider
    ppm = r.uniform(1.9, 2.5)
    factor = ppm / (2 * sweep.RENDER_SCALE)
    im = im.resize((round(im.width * factor), round(im.height * factor * 0.6)), Image.LANCZOS)
    angle = r.uniform(15, 30) * r.choice((-1, 1))
    label = Image.new('L', (im.width + 24, im.height + 24), 250)
    label.paste(im, (12, 12))
    mask = Image.new('L', label.size, 255).rotate(angle, resample=Image.BICUBIC, expand=True, fillcolor=0)
    label = label.rotate(angle, resample=Image.BICUBIC, expand=True, fillcolor=0)
    scene = Image.new('L', (label.width + 160, label.height + 120), r.randint(90, 140))
    draw = ImageDraw.Draw(scene)
    draw.rectangle((r.randint(0, 60), r.randint(20, 80), r.randint(100, 200), scene.height - r.randint(0, 40)),
                   fill=r.randint(20, 60))
    draw.ellipse((r.randint(40, 120), r.randint(0, 40), r.randint(200, 300), r.randint(120, 200)),
                 fill=r.randint(150, 200))
    scene.paste(label, (80, 60), mask)
    scene = scene.filter(ImageFilter.GaussianBlur(ppm * r.uniform(0.5, 0.78)))
    lo, hi = 40, 215
    scene = scene.point(lambda v: lo + (hi - lo) * v // 255)
    scene = sweep.add_noise(scene, Image.effect_noise(scene.size, r.uniform(2, 8)))
    buf = io.BytesIO()
    scene.save(buf, 'JPEG', quality=r.randint(70, 92))
    return buf.getvalue(), text


def seeded_noise(seed):
    """A noise image as PIL's effect_noise draws it (Gaussian, centred on 128), from a seeded generator."""
    import numpy as np

    def draw(size, sigma):
        rng = np.random.default_rng(seed)
        values = np.rint(rng.normal(128.0, sigma, (size[1], size[0])))
        return Image.fromarray(np.clip(values, 0, 255).astype(np.uint8), 'L')
    return draw


def write_sweep_image(seed, variant, noise=Image.effect_noise):
    data, ext, symbols, _ = sweep.make_image(seed, variant, noise)
    name = '-'.join('%s-%s' % (s['format'].lower(), s['text']) for s in symbols) + '.' + ext
    with open(os.path.join(OUT, name), 'wb') as f:
        f.write(data)
    print(name)


def main():
    os.makedirs(OUT, exist_ok=True)
    for seed, variant in SEEDS:
        write_sweep_image(seed, variant)
    for seed, noise in SEEDED_NOISE:
        write_sweep_image(seed, 'all', seeded_noise(noise))
    for seed in DEFOCUS_SEEDS:
        data, text = defocused_code128(seed)
        name = 'code128-%s.jpg' % text
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(data)
        print(name)
    for seed, draws in DEFOCUSED_SEEDS:
        for _ in range(draws):
            write_sweep_image(seed, 'defocus')


if __name__ == '__main__':
    main()
