#!/usr/bin/env python3
"""Writes tests/data/pdf417/ with a wide PDF417 (eight data columns, two pixels a module) on white:
- wide_tiltNN.png: turned by NN degrees, at angles that fall between the candidate search's line
  directions (every 45 degrees). There a quad fitted to the start and stop strips leans a degree
  or two off the rows, which across a wide symbol is enough for every line to cross rows.
- wide_slantK_R.png: sheared so that its rows climb K (hundredths of a pixel a pixel) while its
  columns stay upright, then turned by R degrees, as a label turned towards the camera shows it:
  the rows are not square to the start and stop columns.

Run from the repository root with Debian's python3, python3-pil and zint:
    python3 tools/make_pdf417_turned_fixtures.py
"""

import os
import subprocess
import tempfile

from PIL import Image

TEXT = 'PDF417 reader fixture: Hello, World! 0123456789'
ANGLES = (25, 65, 115, 160)
SLANTS = ((30, 8), (-30, -8))
OUT = os.path.join('tests', 'data', 'pdf417')


def main():
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, 'wide.png')
        subprocess.run(['zint', '--quietzones', '--scale=2', '-b', 'PDF417', '--cols=8', '-d', TEXT, '-o', source],
                       check=True)
        symbol = Image.open(source).convert('L')
        for angle in ANGLES:
            turned = symbol.rotate(angle, resample=Image.BICUBIC, expand=True, fillcolor=255)
            turned.save(os.path.join(OUT, f'wide_tilt{angle}.png'), optimize=True)
        width, height = symbol.size
        for climb, angle in SLANTS:
            k = climb / 100
            sheared = symbol.transform((width + 20, int(height + abs(k) * width) + 20), Image.AFFINE,
                                       (1, 0, -10, k, 1, -abs(k) * width - 10 if k > 0 else -10), Image.BICUBIC,
                                       fillcolor=255)
            turned = sheared.rotate(angle, resample=Image.BICUBIC, expand=True, fillcolor=255)
            turned.save(os.path.join(OUT, f'wide_slant{climb}_{angle}.png'), optimize=True)


if __name__ == '__main__':
    main()
