#!/usr/bin/env python3
"""Writes the labels of tests/data/legible/, symbols made with zint as a camera sees them:

- ean13-soft-blue-on-red.ppm: an EAN-13 printed in faint blue on a white label stuck on a red
  ground, seen out of focus. The modules are drawn MODULE pixels wide on a label with a quiet
  zone of ten modules, the label lies on a red ground, and the whole picture is blurred with a
  Gaussian of SIGMA pixels on both axes (the defocus of a phone that did not focus), then given a
  fixed pattern of mild noise. The colour image is a binary PPM.
- the dim labels (DIM): symbols of low contrast under light too dim for the exposure, which the
  camera's gain brings back with strong sensor noise. Each is drawn at its module width, blurred
  a little, and given a fixed pattern of Gaussian noise of its deviation; gray binary PGMs.
- datamatrix-far-soft.pgm: a Data Matrix seen from afar, 1.4 px a module and softened by a
  Gaussian of 0.45 modules, on a gray ground three times its size: every pixel is the share of
  its area that the modules cover (the sensor's integration), so module edges fall between
  pixels. A gray binary PGM.
- ean13-black-on-red-glare.ppm: an EAN-13 printed in black straight on a red tin, 2.7 px a module
  and mildly out of focus, with a glare spot over part of its bars. Red weighs little in the gray
  image, so the bars stand only a little darker than the ground there, and the glare, which
  whitens every channel alike, takes most of what is left; the red channel keeps the full
  difference between black and red. Each channel gets its own fixed pattern of noise, as a
  sensor's colour sites do. The colour image is a binary PPM.

The symbol's modules come from `zint --dump`.

Run from the repository root: python3 tools/make_legible_fixtures.py
"""

import math
import os
import random
import subprocess

OUT_DIR = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "legible")
DATA = "590123412345"  # zint adds the check digit 7
MODULE = 2.2  # pixels per module
SIGMA = 1.5  # defocus, pixels
INK = (120, 140, 210)  # faint blue bars
PAPER = (235, 235, 228)
GROUND = (170, 40, 35)
QUIET, BAR_ROWS, MARGIN = 10, 40, 14


# name, zint symbology, data, module px, blur sigma px, paper, ink, noise deviation, noise seed
DIM = [
    ("code128-dim-noisy.pgm", "CODE128", "DIM-LIGHT-48", 2.6, 0.9, 150, 100, 12.0, 4812),
    ("itf-dim-noisy.pgm", "C25INTER", "48120305", 2.6, 0.9, 150, 100, 12.0, 4812),
]


# name, zint symbology, data, module px, blur sigma px, paper, ink, ground, noise deviation, seed
FAR_MATRIX = ("datamatrix-far-soft.pgm", "DATAMATRIX", "LEGIBLE-FAR-2741", 1.4, 0.63, 210, 70, 120, 4.0, 49)


def modules(data, symbology="EANX", count=95):
    out = subprocess.run(["zint", "--dump", "-b", symbology, "-d", data], check=True, capture_output=True, text=True)
    rows = [r.replace(" ", "") for r in out.stdout.splitlines() if r.strip()]
    bits = "".join(f"{int(h, 16):04b}" for h in rows[0]).rstrip("0")
    if count is not None and len(bits) != count:
        raise SystemExit(f"expected {count} modules, got {len(bits)}")
    return bits


def gaussian(sigma):
    reach = int(math.ceil(3 * sigma))
    k = [math.exp(-(i * i) / (2 * sigma * sigma)) for i in range(-reach, reach + 1)]
    total = sum(k)
    return [v / total for v in k], reach


def blur(plane, width, height, sigma):
    k, reach = gaussian(sigma)
    rows = [[sum(k[i + reach] * plane[y][min(max(x + i, 0), width - 1)] for i in range(-reach, reach + 1))
             for x in range(width)] for y in range(height)]
    return [[sum(k[i + reach] * rows[min(max(y + i, 0), height - 1)][x] for i in range(-reach, reach + 1))
             for x in range(width)] for y in range(height)]


def write_soft_gray(name, plane, width, height, sigma, deviation, seed):
    """The gray plane blurred by a Gaussian of sigma pixels, given a fixed pattern of Gaussian noise
    of the deviation, written as a binary PGM."""
    plane = blur(plane, width, height, sigma)
    noise = random.Random(seed)
    pixels = bytearray(min(255, max(0, round(plane[y][x] + noise.gauss(0.0, deviation))))
                       for y in range(height) for x in range(width))
    with open(os.path.join(OUT_DIR, name), "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (width, height))
        f.write(pixels)


def dim_label(name, symbology, data, module, sigma, paper, ink, deviation, seed):
    bits = modules(data, symbology, None)
    label_w = int(round((len(bits) + 2 * QUIET) * module))
    width, height = label_w + 2 * MARGIN, BAR_ROWS + 2 * MARGIN
    plane = []
    for y in range(height):
        row = []
        for x in range(width):
            k = math.floor((x - MARGIN + 0.5) / module) - QUIET
            dark = MARGIN <= y < MARGIN + BAR_ROWS and 0 <= k < len(bits) and bits[k] == "1"
            row.append(float(ink if dark else paper))
        plane.append(row)
    write_soft_gray(name, plane, width, height, sigma, deviation, seed)


def matrix_modules(symbology, data):
    out = subprocess.run(["zint", "--dump", "-b", symbology, "-d", data], check=True, capture_output=True, text=True)
    rows = ["".join(f"{int(h, 16):04b}" for h in r.replace(" ", "")) for r in out.stdout.splitlines() if r.strip()]
    width = max(len(r.rstrip("0")) for r in rows)
    return [r[:width] for r in rows]


def far_matrix(name, symbology, data, module, sigma, paper, ink, ground, deviation, seed, quiet=4, canvas=3, steps=6):
    bits = matrix_modules(symbology, data)
    rows, cols = len(bits), len(bits[0])
    label_w, label_h = round((cols + 2 * quiet) * module), round((rows + 2 * quiet) * module)
    width, height = label_w * canvas, label_h * canvas
    ox, oy = (width - label_w) // 2, (height - label_h) // 2
    plane = []
    for y in range(height):
        row = []
        for x in range(width):
            lx, ly = x - ox, y - oy
            if not (0 <= lx < label_w and 0 <= ly < label_h):
                row.append(float(ground))
                continue
            cover = 0
            for sy in range(steps):
                r = math.floor((ly + (sy + 0.5) / steps) / module) - quiet
                for sx in range(steps):
                    c = math.floor((lx + (sx + 0.5) / steps) / module) - quiet
                    cover += 0 <= r < rows and 0 <= c < cols and bits[r][c] == "1"
            row.append(paper + cover / (steps * steps) * (ink - paper))
        plane.append(row)
    write_soft_gray(name, plane, width, height, sigma, deviation, seed)


# name, data, module px, blur sigma px, ink, ground, glare centre (share of width, height),
# glare radius (modules), glare strength (share of the way to white at its centre), noise deviation,
# noise seed
GLARE = ("ean13-black-on-red-glare.ppm", "590123412345", 2.7, 1.1, (40, 30, 32), (150, 28, 30), (0.42, 0.45),
         14.0, 0.5, 5.0, 4803)


def colour_planes(width, height, sigma, level):
    """The red, green and blue planes of level(x, y, channel), each blurred by a Gaussian of sigma."""
    return [blur([[level(x, y, c) for x in range(width)] for y in range(height)], width, height, sigma)
            for c in range(3)]


def write_ppm(name, width, height, planes, draws):
    """The planes, given the noise of draws() (three values a pixel), written as a binary PPM."""
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            n = draws()
            pixels += bytes(min(255, max(0, round(planes[c][y][x] + n[c]))) for c in range(3))
    with open(os.path.join(OUT_DIR, name), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(pixels)


def glare_label(name, data, module, sigma, ink, ground, centre, radius, strength, deviation, seed):
    bits = modules(data)
    bars_w = int(round((95 + 2 * QUIET) * module))
    width, height = bars_w + 2 * MARGIN, BAR_ROWS + 2 * MARGIN
    cx, cy, reach = centre[0] * width, centre[1] * height, radius * module

    def level(x, y, c):
        k = math.floor((x - MARGIN + 0.5) / module) - QUIET
        dark = MARGIN <= y < MARGIN + BAR_ROWS and 0 <= k < 95 and bits[k] == "1"
        v = float(ink[c] if dark else ground[c])
        shine = strength * math.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * reach * reach))
        return v + shine * (255.0 - v)

    noise = random.Random(seed)
    write_ppm(name, width, height, colour_planes(width, height, sigma, level),
              lambda: [noise.gauss(0.0, deviation) for _ in range(3)])


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    for label in DIM:
        dim_label(*label)
    far_matrix(*FAR_MATRIX)
    glare_label(*GLARE)
    bits = modules(DATA)
    label_w = int(round((95 + 2 * QUIET) * MODULE))
    label_h = BAR_ROWS + 12
    width, height = label_w + 2 * MARGIN, label_h + 2 * MARGIN

    def level(x, y, c):
        lx, ly = x - MARGIN, y - MARGIN
        if not (0 <= lx < label_w and 0 <= ly < label_h):
            return float(GROUND[c])
        k = math.floor((lx + 0.5) / MODULE) - QUIET
        dark = 6 <= ly < 6 + BAR_ROWS and 0 <= k < 95 and bits[k] == "1"
        return float(INK[c] if dark else PAPER[c])

    noise = random.Random(48)
    # One draw a pixel, alike in every channel.
    write_ppm("ean13-soft-blue-on-red.ppm", width, height, colour_planes(width, height, SIGMA, level),
              lambda: [noise.gauss(0.0, 3.0)] * 3)

if __name__ == "__main__":
    main()
