#!/usr/bin/env python3
"""Regenerates the GS1 DataBar fixtures in tests/data/databar/ with zint and ImageMagick.

symbols.txt: one symbol per line, tab-separated: id, zint type, expected text (\\x1d for the
group separator), rows as module strings ('1' bar, '0' space) separated by commas.
manifest.txt: image fixtures: file, format, expected text (escaped the same way).
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
OUT = os.path.join(ROOT, "tests", "data", "databar")

SYMBOLS = [
    ("omn-1", "DBAR_OMN", "1234567890123", []),
    ("omn-zero", "DBAR_OMN", "0000000000000", []),
    ("omn-max", "DBAR_OMN", "9999999999999", []),
    ("omn-2", "DBAR_OMN", "2001234567890", []),
    ("omn-3", "DBAR_OMN", "0950110153000", []),
    ("stk-1", "DBAR_STK", "1234567890123", []),
    ("stk-2", "DBAR_STK", "0950110153000", []),
    ("omnstk-1", "DBAR_OMNSTK", "1234567890123", []),
    ("omnstk-2", "DBAR_OMNSTK", "2001234567890", []),
    ("exp-general", "DBAR_EXP", "[10]ABC123[21]XYZ", []),
    ("exp-gtin", "DBAR_EXP", "[01]12345678901231[10]ABC", []),
    ("exp-gtin-only", "DBAR_EXP", "[01]12345678901231", []),
    ("exp-3103", "DBAR_EXP", "[01]90012345678908[3103]001750", []),
    ("exp-3202", "DBAR_EXP", "[01]90012345678908[3202]001750", []),
    ("exp-3203", "DBAR_EXP", "[01]90012345678908[3203]001750", []),
    ("exp-3922", "DBAR_EXP", "[01]90012345678908[3922]795", []),
    ("exp-3932", "DBAR_EXP", "[01]90012345678908[3932]0401234", []),
    ("exp-310-date", "DBAR_EXP", "[01]90012345678908[3102]001750[11]100312", []),
    ("exp-320-date", "DBAR_EXP", "[01]90012345678908[3205]012345[17]991231", []),
    ("exp-310-nodate", "DBAR_EXP", "[01]90012345678908[3101]001750[13]991231", []),
    ("exp-iso", "DBAR_EXP", "[21]abc-DEF/12%x", []),
    ("exp-digits", "DBAR_EXP", "[10]1234567890123", []),
    ("exp-long", "DBAR_EXP", "[01]12345678901231[10]ABCDEFGHIJKLMNOPQRST[21]1234567890", []),
    ("exp-8", "DBAR_EXP", "[10]AAAAAAAAAAAAAAAAAAAA[21]A", []),
    ("exp-9", "DBAR_EXP", "[10]AAAAAAAAAAAAAAAAAAAA[21]AAAAA", []),
    ("exp-11", "DBAR_EXP", "[10]AAAAAAAAAAAAAAAAAAAA[21]AAAAAAAAAAAAA", []),
    ("exp-punct", "DBAR_EXP", "[21]A*,-./:;<=>?_ !B", []),
    ("expstk-general", "DBAR_EXPSTK", "[10]ABC123[21]XYZ", ["--cols=1"]),
    ("expstk-date", "DBAR_EXPSTK", "[01]98898765432106[3202]012345[15]991231", ["--cols=2"]),
    ("expstk-long", "DBAR_EXPSTK", "[01]12345678901231[10]ABCDEFGHIJKLMNOPQRST[21]1234567890",
     ["--cols=2"]),
    ("expstk-11", "DBAR_EXPSTK", "[10]AAAAAAAAAAAAAAAAAAAA[21]AAAAAAAAAAAAA", ["--cols=3"]),
    ("expstk-three", "DBAR_EXPSTK", "[01]12345678901231[10]ABCDEFGHIJKL", ["--cols=3"]),
]

IMAGES = [
    ("databar.png", "DBAR_OMN", "1234567890123", "DataBar", []),
    ("databar-stacked.png", "DBAR_STK", "0950110153000", "DataBar", []),
    ("databar-omnstk.png", "DBAR_OMNSTK", "2001234567890", "DataBar", []),
    ("expanded.png", "DBAR_EXP", "[10]ABC123[21]XYZ", "DataBarExpanded", []),
    ("expanded-stacked.png", "DBAR_EXPSTK", "[01]98898765432106[3202]012345[15]991231",
     "DataBarExpanded", ["--cols=2"]),
]

PNG = ["-strip", "-define", "png:exclude-chunks=date,time", "-define", "png:color-type=0"]


def gtin_check(body):
    total = sum(int(d) * (3 if i % 2 == 0 else 1) for i, d in enumerate(reversed(body)))
    return str((10 - total % 10) % 10)


def element_string(data):
    """The element string a reader reports for zint's bracketed input."""
    if not data.startswith("["):
        body = data.zfill(13)
        return "01" + body + gtin_check(body)
    fields = []
    for part in data[1:].split("["):
        ai, value = part.split("]")
        fields.append((ai, value))
    fixed = {"00", "01", "02", "11", "12", "13", "15", "16", "17", "20", "414", "422"}
    out = ""
    for k, (ai, value) in enumerate(fields):
        out += ai + value
        variable = ai not in fixed and not (len(ai) == 4 and ai[:3] in ("310", "320"))
        if variable and k + 1 < len(fields):
            out += "\x1d"
    return out


def escape(text):
    return text.replace("\\", "\\\\").replace("\x1d", "\\x1d")


def dump(kind, data, extra):
    res = subprocess.run(["zint", "-b", kind, "-d", data, "--dump"] + extra,
                         capture_output=True, text=True, check=True)
    rows = []
    for line in res.stdout.strip().splitlines():
        bits = "".join(format(int(h, 16), "04b" if len(h) == 1 else "08b") for h in line.split())
        rows.append(bits.rstrip("0"))
    return rows


def main():
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "symbols.txt"), "w") as f:
        for ident, kind, data, extra in SYMBOLS:
            rows = dump(kind, data, extra)
            f.write("\t".join([ident, kind, escape(element_string(data)), ",".join(rows)]) + "\n")
    with tempfile.TemporaryDirectory() as tmp, open(os.path.join(OUT, "manifest.txt"), "w") as m:
        for name, kind, data, fmt, extra in IMAGES:
            raw = os.path.join(tmp, name)
            subprocess.run(["zint", "-b", kind, "-d", data, "--scale", "2", "--quietzones",
                            "-o", raw] + extra, check=True, capture_output=True)
            subprocess.run(["convert", raw, "-background", "white", "-alpha", "remove",
                            "-colorspace", "Gray", "-depth", "8", "+repage"] + PNG +
                           [os.path.join(OUT, name)], check=True)
            m.write(f"{name} {fmt} {escape(element_string(data))}\n")
        # Blurred EAN-8s; at one pixel per module the width-based decoding struggles and the
        # digits are best read from the gray samples.
        for name, scale in (("ean8-blur.png", "2"), ("ean8-blur-small.png", "1")):
            raw = os.path.join(tmp, "ean8-" + scale + ".png")
            subprocess.run(["zint", "-b", "EANX", "-d", "9638507", "--scale", scale,
                            "--quietzones", "--notext", "-o", raw], check=True, capture_output=True)
            subprocess.run(["convert", raw, "-background", "white", "-alpha", "remove",
                            "-colorspace", "Gray", "-blur", "0x1.2", "-depth", "8", "+repage"] +
                           PNG + [os.path.join(OUT, name)], check=True)
            m.write(f"{name} EAN8 96385074\n")

if __name__ == "__main__":
    sys.exit(main())
