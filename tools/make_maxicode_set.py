#!/usr/bin/env python3
"""Draws a set of clean MaxiCode symbols with random texts (modes 2 to 6) at several scales with
zint, for measuring how reliably the reader finds and decodes MaxiCode.

Writes OUT_DIR/NNN.png and OUT_DIR/manifest.tsv (file, mode, scale, expected text as hex UTF-8).
The texts come from a seeded generator, so a run with the same seed draws the same set.

The committed set in tests/data/maxicode/set is the default run: 30 symbols drawn at 2.5 to 3.2
times zint's module size, about 22 to 28 pixels between dot rows, where dots that touch the
outer bull's-eye ring above and below it once hid the bull's-eye.

Usage: tools/make_maxicode_set.py [OUT_DIR] [--count N] [--seed S] [--scales 2.5,2.8,3,3.2]
       (run from the repository root)
"""

import argparse
import os
import random
import string
import subprocess
import sys

GS = "\x1d"
# Characters every MaxiCode code set can hold without escapes on the zint command line.
TEXT_CHARS = string.ascii_letters + string.digits + " .,:-/+*!?#$%&()"


def random_text(rng, low, high):
    return "".join(rng.choice(TEXT_CHARS) for _ in range(rng.randint(low, high)))


def symbol(rng, mode):
    """The zint arguments and the text a reader reports for one random symbol of the mode."""
    if mode == 2:
        postcode = "".join(rng.choice(string.digits) for _ in range(9))
        country = "%03d" % rng.randint(1, 999)
        service = "%03d" % rng.randint(1, 999)
        data = random_text(rng, 1, 30)
        return (["--mode=2", "--primary=" + postcode + country + service, "-d", data],
                postcode + GS + country + GS + service + GS + data)
    if mode == 3:
        postcode = "".join(rng.choice(string.ascii_uppercase + string.digits) for _ in range(6))
        country = "%03d" % rng.randint(1, 999)
        service = "%03d" % rng.randint(1, 999)
        data = random_text(rng, 1, 30)
        return (["--mode=3", "--primary=" + postcode + country + service, "-d", data],
                postcode + GS + country + GS + service + GS + data)
    limit = {4: 45, 5: 30, 6: 45}[mode]
    data = random_text(rng, 1, limit)
    return ["--mode=%d" % mode, "-d", data], data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir", nargs="?", default="tests/data/maxicode/set")
    parser.add_argument("--count", type=int, default=30)
    parser.add_argument("--seed", type=int, default=5)
    parser.add_argument("--scales", default="2.5,2.8,3,3.2")
    args = parser.parse_args()
    scales = args.scales.split(",")
    rng = random.Random(args.seed)
    os.makedirs(args.out_dir, exist_ok=True)
    rows = []
    for i in range(args.count):
        mode = 2 + i % 5
        scale = scales[i % len(scales)]
        zint_args, text = symbol(rng, mode)
        name = "%03d.png" % i
        res = subprocess.run(["zint", "-b", "MAXICODE", "--scale=" + scale, "--quietzones",
                              "-o", os.path.join(args.out_dir, name)] + zint_args,
                             capture_output=True)
        if res.returncode != 0:
            sys.exit("zint: %s %s" % (zint_args, res.stderr.decode()))
        rows.append("%s\t%d\t%s\t%s\n" % (name, mode, scale, text.encode().hex()))
    with open(os.path.join(args.out_dir, "manifest.tsv"), "w") as out:
        out.writelines(rows)


if __name__ == "__main__":
    main()
