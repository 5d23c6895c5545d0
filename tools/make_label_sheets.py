#!/usr/bin/env python3
"""Writes the label-sheet fixtures of tests/data/sheets/: EAN-13 labels made with zint, in rows.

Each sheet is rows x columns zint EAN-13 symbols at zint's default scale (226 x 116 px each, with
their digits), 20 px apart and 10 px from the border, on white; gray PNG. The data of label i
(counted row by row from 0) is 59 followed by the ten digits of 1234567 * (i + 1) mod 10^10;
zint adds the check digit. Beside each sheet a .txt file lists the label texts, one a line, in
the same order.

Run from the repository root: /usr/bin/python3 tools/make_label_sheets.py
(needs zint and python3-pil).
"""

import os
import subprocess
import tempfile

from PIL import Image

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "sheets")
SHEETS = [(7, 7), (10, 10)]  # the smallest sheet that lost reads, and a sheet of 100
GAP, MARGIN = 20, 10


def check_digit(data):
    total = sum(int(c) * (3 if i % 2 else 1) for i, c in enumerate(data))
    return str((10 - total % 10) % 10)


def label(data, folder):
    path = os.path.join(folder, data + ".png")
    subprocess.run(["zint", "-b", "13", "-d", data, "--filetype=png", "-o", path], check=True, capture_output=True)
    return Image.open(path).convert("L")


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        for rows, cols in SHEETS:
            data = ["59%010d" % (1234567 * (i + 1) % 10**10) for i in range(rows * cols)]
            symbols = [label(d, folder) for d in data]
            w, h = symbols[0].size
            sheet = Image.new("L", (cols * w + (cols - 1) * GAP + 2 * MARGIN, rows * h + (rows - 1) * GAP + 2 * MARGIN),
                              255)
            for i, s in enumerate(symbols):
                sheet.paste(s, (MARGIN + (i % cols) * (w + GAP), MARGIN + (i // cols) * (h + GAP)))
            name = os.path.join(OUT, f"ean13-{rows}x{cols}")
            sheet.save(name + ".png", optimize=True)
            with open(name + ".txt", "w") as f:
                f.writelines(d + check_digit(d) + "\n" for d in data)


if __name__ == "__main__":
    main()
