#!/usr/bin/env python3
"""Finds, by trying, the cases a host might expect the library to read and it does not.

Renders one symbol of every symbology with zint, derives variants of it with PIL (light on dark,
mirrored, turned, small, faint, without margin, in colour), scans every variant with brontive-scan in
every effort mode, once with its symbology selected alone and once with every symbology, and prints
for each symbology and variant the modes that read the right text. Used to write the README's list
of what the library does not read.

  tools/probe_unread_cases.py BUILD_DIR WORK_DIR
"""
import os
import subprocess
import sys

from PIL import Image, ImageOps

# (format name, zint barcode number, data, text the library reports)
SYMBOLS = [
    ("EAN13", 13, "590123412345", "5901234123457"),
    ("UPCA", 34, "03600029145", "036000291452"),
    ("EAN8", 13, "9638507", "96385074"),
    ("UPCE", 37, "0123456", "01234565"),
    ("Code128", 20, "BRONTIVE-128", "BRONTIVE-128"),
    ("Code39", 8, "CODE39TEST", "CODE39TEST"),
    ("ITF", 3, "12345678", "12345678"),
    ("Codabar", 18, "A40156B", "40156"),
    ("Code93", 25, "CODE93TEST", "CODE93TEST"),
    ("QRCode", 58, "https://example.org/qr", "https://example.org/qr"),
    ("DataMatrix", 71, "DataMatrix probe", "DataMatrix probe"),
    ("PDF417", 55, "PDF417 probe text", "PDF417 probe text"),
    ("Aztec", 92, "Aztec probe text", "Aztec probe text"),
    ("DataBar", 29, "0950110153001", None),
    ("DataBarExpanded", 31, "[01]98898765432106[3103]001750", None),
    ("MaxiCode", 57, "MaxiCode probe text", None),
]

MODES = ("low", "medium", "high", "very_high")


def padded(img, fraction=0.15):
    w, h = img.size
    m = int(max(w, h) * fraction) + 8
    out = Image.new("L", (w + 2 * m, h + 2 * m), 255)
    out.paste(img, (m, m))
    return out


def variants(base):
    """base: the zint render (gray, dark on light) with a margin; all but the last are gray."""
    yield "plain", base
    yield "inverted", ImageOps.invert(base)
    yield "mirrored", ImageOps.mirror(base)
    yield "inverted+mirrored", ImageOps.invert(ImageOps.mirror(base))
    yield "turned 90", base.rotate(90, expand=True)
    yield "turned 180", base.rotate(180, expand=True)
    yield "turned 30", base.rotate(30, expand=True, fillcolor=255, resample=Image.BILINEAR)
    yield "faint (gray 150 on 200)", base.point(lambda v: 150 + v * 50 // 255)
    small = base.resize((max(1, base.width // 2), max(1, base.height // 2)), Image.BILINEAR)
    yield "half size", small
    bbox = ImageOps.invert(base).getbbox()
    yield "no margin", base.crop(bbox)
    # Blue bars on a red ground: the colours differ strongly, their brightness much less.
    yield "blue on red", ImageOps.colorize(base, black=(20, 40, 170), white=(210, 40, 40))


def main():
    build, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    scan = os.path.join(build, "brontive-scan")
    env = dict(os.environ, LD_LIBRARY_PATH=os.path.abspath(build))
    for name, number, data, text in SYMBOLS:
        raw = os.path.join(work, name + "-zint.png")
        subprocess.run(["zint", "--barcode=%d" % number, "--data=" + data, "--scale=2", "--notext",
                        "-o", raw], check=True, stdout=subprocess.DEVNULL)
        base = padded(Image.open(raw).convert("L"))
        for label, img in variants(base):
            path = os.path.join(work, "%s-%s.png" % (name, label.split(" ")[0].replace("+", "-")))
            img.save(path)
            # The symbology selected alone, then every symbology selected (what most hosts do).
            read = []
            for selection in (["--formats", name], []):
                for mode in MODES:
                    out = subprocess.run([scan, "--mode", mode] + selection + ["--", path],
                                         stdout=subprocess.PIPE, env=env).stdout.decode()
                    ok = '"format":"%s"' % name in out and (text is None or '"text":"%s"' % text in out)
                    read.append(mode if ok else "-")
            cells = ["%-9s" % r for r in read]
            print("%-16s %-24s alone: %s  all: %s" % (name, label, " ".join(cells[:4]), " ".join(cells[4:])),
                  flush=True)


if __name__ == "__main__":
    main()
