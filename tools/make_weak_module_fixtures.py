#!/usr/bin/env python3
"""Writes tests/data/weak_modules/: retail symbols made with zint and reduced to about 1.1 px a
module by nearest-neighbour sampling, pure black and white (the sweep's hard-edged rendering).
On such symbols run widths are off by whole modules, and decoders had read other digits whose
check digit holds, some on many agreeing lines; one symbol every mode reads right at 1.3 px a
module shows that the check keeps what the pixels bear out. Each file is named after the symbol
it holds.

Run from the repository root: python3 tools/make_weak_module_fixtures.py
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import sweep  # noqa: E402

OUT = os.path.join(os.path.dirname(__file__), '..', 'tests', 'data', 'weak_modules')
# Seeds of the sweep's hard-edged rendering (generate --seed 48 and --seed 4821, --variant
# hard-edged).
SEEDS = [48000185, 48000273, 48000429, 4821014647, 4821014757]


def main():
    os.makedirs(OUT, exist_ok=True)
    for seed in SEEDS:
        data, ext, symbols, _ = sweep.make_image(seed, 'hard-edged')
        name = '-'.join('%s-%s' % (s['format'].lower(), s['text']) for s in symbols) + '.' + ext
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(data)
        print(name)


if __name__ == '__main__':
    main()
