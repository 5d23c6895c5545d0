#!/usr/bin/env python3
"""Generates the MaxiCode decoding fixtures and detector images with zint.

tests/data/maxicode/decode.txt: one symbol per line: label, flags ("-" or letters r for reader
initialisation, a=I,C for structured append), expected UTF-8 text in hex, and the 990 modules of
the 33 x 30 grid as a string of 0 and 1 in grid order.

Usage: tools/make_maxicode_fixtures.py   (run from the repository root)
"""

import subprocess
import sys

OUT_DIR = "tests/data/maxicode"
GS, RS = "\x1d", "\x1e"


def grid(args):
    res = subprocess.run(["zint", "-b", "MAXICODE", "--dump"] + args, capture_output=True)
    if res.returncode != 0:
        sys.exit("zint: %s %s" % (args, res.stderr.decode()))
    rows = [line.replace(" ", "") for line in res.stdout.decode().splitlines() if line.strip()]
    assert len(rows) == 33
    return "".join("".join("{:04b}".format(int(c, 16)) for c in row)[:30] for row in rows)


def main():
    cases = [
        ("mode2", "-", ["--mode=2", "--primary=123456789840001", "-d", "Parcel 1"],
         "123456789" + GS + "840" + GS + "001" + GS + "Parcel 1"),
        ("mode2short", "-", ["--mode=2", "--primary=01234124999", "-d", "x"],
         "01234" + GS + "124" + GS + "999" + GS + "x"),
        ("mode2header", "-", ["--mode=2", "--esc", "--primary=987654321528005",
                              "-d", "[)>\\R01\\G96TRACK\\R\\E"],
         "[)>" + RS + "01" + GS + "96" + "987654321" + GS + "528" + GS + "005" + GS +
         "TRACK" + RS + "\x04"),
        ("mode3", "-", ["--mode=3", "--primary=B1050 826001", "-d", "UK parcel"],
         "B1050" + GS + "826" + GS + "001" + GS + "UK parcel"),
        ("mode3full", "-", ["--mode=3", "--primary=AB1C2D250100", "-d", "Fr"],
         "AB1C2D" + GS + "250" + GS + "100" + GS + "Fr"),
        ("mode4", "-", ["--mode=4", "-d", "MaxiCode mode 4: Hello, World!"],
         "MaxiCode mode 4: Hello, World!"),
        ("mode4sets", "-", ["--mode=4", "-d", "ÀÉÎõüß ¡¿ «»"], "ÀÉÎõüß ¡¿ «»"),
        ("mode4control", "-", ["--mode=4", "--esc", "-d", "A\\tB\\x01C\\x1FD"],
         "A\tB\x01C\x1fD"),
        ("mode4digits", "-", ["--mode=4", "-d", "ABC123456789012DEF"], "ABC123456789012DEF"),
        ("mode4lower", "-", ["--mode=4", "-d", "abcdefghijklmnopqrstuvwxyz{}~|"],
         "abcdefghijklmnopqrstuvwxyz{}~|"),
        ("mode5", "-", ["--mode=5", "-d", "Enhanced error correction 0123"],
         "Enhanced error correction 0123"),
        ("mode6", "r", ["--mode=6", "-d", "READER PROGRAM"], "READER PROGRAM"),
        ("eci26", "-", ["--mode=4", "--eci=26", "-d", "Ωmega ✓"], "Ωmega ✓"),
        ("eci7", "-", ["--mode=4", "--eci=7", "-d", "Привет"], "Привет"),
        ("append", "a=2,3", ["--mode=4", "--structapp=2,3", "-d", "Second of three"],
         "Second of three"),
    ]
    with open(OUT_DIR + "/decode.txt", "w") as out:
        for label, flags, args, text in cases:
            out.write("%s %s %s %s\n" % (label, flags, text.encode().hex(), grid(args)))

    def png(name, args, extra=None, scale="2"):
        path = "%s/%s.png" % (OUT_DIR, name)
        subprocess.run(["zint", "-b", "MAXICODE", "--scale=" + scale, "--quietzones", "-o", path]
                       + args,
                       check=True, capture_output=True)
        cmd = ["convert", path] + (extra or []) + ["-colorspace", "Gray", "-depth", "8", path]
        subprocess.run(cmd, check=True)
    png("plain", ["--mode=4", "-d", "Plain MaxiCode"])
    png("rotated", ["--mode=4", "-d", "Rotated MaxiCode"],
        ["-background", "white", "-rotate", "37", "-threshold", "50%"])
    png("mirrored", ["--mode=2", "--primary=123456789840001", "-d", "Mirrored"], ["-flop"])
    png("negative", ["--mode=4", "-d", "Negative"], ["-negate"])
    # At these scales zint rounds the dot rows to a pitch about 8 % closer than the bull's-eye
    # implies.
    png("pitched", ["--mode=4", "-d", "Pitched rows"], scale="1.5")
    png("pitched_rotated", ["--mode=4", "-d", "Pitched and turned"],
        ["-background", "white", "-rotate", "-23", "-threshold", "50%"], scale="1.6")


if __name__ == "__main__":
    main()
