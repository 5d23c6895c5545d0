#!/usr/bin/env python3
"""Writes tests/data/weak_modules/: retail symbols made with zint and reduced to about 1.1 px a
module by nearest-neighbour sampling, pure black and white (the sweep's hard-edged rendering).
On such symbols run widths are off by whole modules, and decoders had read other digits whose
check digit holds, some on many agreeing lines; one symbol every mode reads right at 1.3 px a
module shows that the check keeps what the pixels bear out. Further hard-edged symbols whose
reads' outlines were turned a few degrees against the bars (so that no one placement of the
read's pattern explained the lines), a UPC-E read from part of an EAN-13, and a Code 93 symbol
of under a pixel a module from the plain sweep that the two-width decoder had read as ITF. Each
file is named after the symbols it holds.

Run from the repository root: python3 tools/make_weak_module_fixtures.py
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import sweep  # noqa: E402

OUT = os.path.join(os.path.dirname(__file__), '..', 'tests', 'data', 'weak_modules')
# Seeds of the sweep's hard-edged rendering (generate --seed 48 and --seed 4821, --variant
# hard-edged) and of its plain rendering (generate --seed 4801).
SEEDS = [(seed, 'hard-edged') for seed in (48000185, 48000273, 48000429, 4821014647, 4821014757,
                                           4821014568, 4821014531, 4821014762, 4821014525, 4821014614,
                                           4821014611)]
SEEDS += [(4801014836, 'plain')]


def main():
    os.makedirs(OUT, exist_ok=True)
    for seed, variant in SEEDS:
        data, ext, symbols, _ = sweep.make_image(seed, variant)
        name = '-'.join('%s-%s' % (s['format'].lower(), s['text']) for s in symbols) + '.' + ext
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(data)
        print(name)


if __name__ == '__main__':
    main()
